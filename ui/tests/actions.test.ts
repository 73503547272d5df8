import { describe, expect, it, vi } from "vitest";
import { ACTIONS, actionForKey, bindAction, spacedKey } from "../src/actions/actions";
import { actionOf, actionRegistry, dispatchActionKey, registerActions } from "../src/actions/registry";
import { terminalKey } from "../src/rules/terminal";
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

describe("action registry", () => {
  it("a frame's command stands over the page's while it is registered, and gives way when it goes", () => {
    const page = vi.fn();
    const frame = vi.fn();
    const pageReg = registerActions([bindAction(ACTIONS.help, { run: page })]);
    const frameReg = registerActions([bindAction(ACTIONS.help, { run: frame })]);
    actionOf("help").run();
    frameReg.dispose();
    actionOf("help").run();
    pageReg.dispose();
    actionOf("help").run();
    expect([frame.mock.calls.length, page.mock.calls.length]).toEqual([1, 1]);
  });

  it("an update that changes nothing leaves the readers alone; one that does reaches only that id", () => {
    const sidebar = bindAction(ACTIONS.toggleSidebar, { run: () => {}, shown: true });
    const context = bindAction(ACTIONS.toggleContext, { run: () => {}, shown: false });
    const reg = registerActions([sidebar, context]);
    const seen: string[] = [];
    const stop = actionRegistry.subscribe((now, before) => {
      for (const id of ["toggleSidebar", "toggleContext"] as const) if (now.actions[id] !== before.actions[id]) seen.push(id);
    });
    reg.update([sidebar, context]);
    reg.update([sidebar, { ...context, shown: true }]);
    stop();
    reg.dispose();
    expect(seen).toEqual(["toggleContext"]);
  });

  it("runs a key once, and never one already handled or typed inside an open dialog", () => {
    const run = vi.fn();
    const reg = registerActions([bindAction(ACTIONS.settings, { run })]);
    const press = (target: EventTarget, handled = false) => {
      const event = new KeyboardEvent("keydown", { key: ",", ctrlKey: true, bubbles: true, cancelable: true });
      if (handled) event.preventDefault();
      target.dispatchEvent(event);
      return event;
    };
    const dialog = document.body.appendChild(document.createElement("dialog"));
    dialog.setAttribute("open", "");
    const field = dialog.appendChild(document.createElement("input"));
    try {
      expect(press(document.body).defaultPrevented).toBe(true);
      press(document.body, true);
      press(field);
      dispatchActionKey(new KeyboardEvent("keydown", { key: "a", ctrlKey: true }));
    } finally {
      dialog.remove();
      reg.dispose();
    }
    expect(run).toHaveBeenCalledTimes(1);
  });

  // The emulator leaves exactly the page's command keys to the page.
  it.each([
    [key("o"), false],
    [key(",", { ctrlKey: false, metaKey: true }), false],
    [key("~", { code: "Backquote", shiftKey: true }), false],
    [key("O", { shiftKey: true }), true],
    [key(",", { altKey: true }), true],
    [key("r"), true],
  ] as const)("terminal key %j is the emulator's: %s", (event, handled) => {
    expect(terminalKey({ type: "keydown", code: "", ...event }, false).handled).toBe(handled);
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
