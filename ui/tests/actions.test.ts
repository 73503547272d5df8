import { describe, expect, it, vi } from "vitest";
import { ACTIONS, actionForKey, bindAction, spacedKey } from "../src/actions/actions";
import type { KeyLike } from "../src/actions/keys";
import { deferred, installFakeBackend } from "./fake";
import { createProjectStatusStore } from "../src/stores/projectStatusStore";

const key = (k: string, extra: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: true,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...extra,
});

describe("actions", () => {
  it.each([
    ["Ctrl+`", key("`"), "toggleTerminal"],
    ["Ctrl+Shift+` by its code", key("~", { code: "Backquote", shiftKey: true }), "toggleTerminal"],
    ["Cmd+,", key(",", { ctrlKey: false, metaKey: true }), "settings"],
    ["Ctrl+O", key("O"), "openProject"],
    ["Ctrl+Shift+O", key("O", { shiftKey: true }), null],
    ["Alt+Ctrl+,", key(",", { altKey: true }), null],
    ["`", key("`", { ctrlKey: false }), null],
  ] as const)("%s runs %s", (_name, event, expected) => {
    const runs = { openProject: vi.fn(), toggleTerminal: vi.fn(), settings: vi.fn(), newSession: vi.fn() };
    const actions = Object.entries(runs).map(([id, run]) => bindAction(ACTIONS[id as keyof typeof runs], { run }));
    actionForKey(actions, event)?.run();
    for (const [id, run] of Object.entries(runs)) expect(run).toHaveBeenCalledTimes(id === expected ? 1 : 0);
  });

  it("leaves a disabled or unbound action's key alone", () => {
    const run = vi.fn();
    expect(actionForKey([bindAction(ACTIONS.toggleTerminal, { run, enabled: false })], key("`"))).toBeUndefined();
    expect(actionForKey([bindAction(ACTIONS.settings, { run })], key("`"))).toBeUndefined();
  });

  it("spells a key tight in menus and spaced in the shortcut rows", () => {
    expect([ACTIONS.toggleTerminal.key, spacedKey(ACTIONS.toggleTerminal)]).toEqual(["Ctrl+`", "Ctrl + `"]);
    expect([ACTIONS.settings.key, spacedKey(ACTIONS.settings)]).toEqual(["Ctrl+,", "Ctrl + ,"]);
  });
});

describe("projectStatusStore", () => {
  it("drops a changes answer that arrives after the list went away", async () => {
    const answer = deferred();
    installFakeBackend().on("project_changes", () => answer.promise);
    const store = createProjectStatusStore();
    const read = store.getState().loadChanges("p", false);
    store.getState().forgetChanges("p");
    answer.resolve({ branch: "main", files: [{ status: "??", path: "a" }] });
    expect(await read).toBeNull();
    expect(store.getState().changes.p).toMatchObject({ changes: null, loading: false });
  });

  it("a rebuild silences the read before it, which cannot end the rebuild's loading", async () => {
    const first = deferred();
    const rebuild = deferred();
    installFakeBackend().on("project_index_status", (args) => (args.rebuild ? rebuild.promise : first.promise));
    const store = createProjectStatusStore();
    const stop = store.getState().watchIndex("p");
    store.getState().rebuildIndex("p");
    first.resolve({ files: 1, chunks: 0, symbols: 0, updatedAt: 0, changedFiles: 0, skippedFiles: 0, watching: true, warning: null, error: null });
    await first.promise;
    await Promise.resolve();
    expect(store.getState().index.p?.loading).toBe(true);
    rebuild.resolve({ files: 9, chunks: 0, symbols: 0, updatedAt: 0, changedFiles: 0, skippedFiles: 0, watching: true, warning: null, error: null });
    await vi.waitFor(() => expect(store.getState().index.p).toMatchObject({ loading: false, status: { files: 9 } }));
    stop();
  });
});
