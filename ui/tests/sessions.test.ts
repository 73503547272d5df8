import { describe, expect, it, vi } from "vitest";
import { LEGACY_MARKER_KEY, SESSIONS_KEY, sessionsKey } from "../src/storage/keys";
import { defaultPreferences } from "../src/storage/preferences";
import {
  copySession,
  isValidSession,
  loadSessions,
  makeSession,
  removeSession,
  saveSessions,
  sessionPrompt,
  sessionToMarkdown,
} from "../src/storage/sessions";
import type { Session, SessionsState } from "../src/storage/sessions";

const prefs = { ...defaultPreferences(), defaultProvider: "Kiro" as const, defaultModels: { Codex: "", "Claude Code": "", Kiro: "claude-sonnet-4" }, defaultMode: "Plan" as const, defaultInstructions: "Be brief" };

function session(id: string, extra: Partial<Session> = {}): Session {
  return { id, title: id, provider: "Codex", model: "", mode: "Build", messages: [], instructions: "", ...extra };
}

const store = (key: string, value: unknown) => window.localStorage.setItem(key, JSON.stringify(value));

describe("session helpers", () => {
  it("makes a session from the preferences, or from fixed defaults", () => {
    expect(makeSession(prefs)).toMatchObject({ title: "New session", provider: "Kiro", model: "claude-sonnet-4", mode: "Plan", messages: [], instructions: "Be brief" });
    const plain = makeSession();
    expect(plain).toMatchObject({ provider: "Codex", model: "", mode: "Build", instructions: "" });
    expect("draft" in plain).toBe(false);
    expect(plain.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("copies with a new id, a bounded title and its own task list", () => {
    const original = session("a", { title: "t".repeat(120), messages: ["one"], draft: "d", instructions: "i" });
    const copy = copySession(original);
    expect(copy.id).not.toBe("a");
    expect(copy.title).toHaveLength(120);
    expect(copy.title.endsWith(" (copy)")).toBe(true);
    expect(copy).toMatchObject({ draft: "d", instructions: "i", messages: ["one"] });
    copy.messages.push("two");
    expect(original.messages).toEqual(["one"]);
  });

  it.each([
    ["unknown id", ["a", "b"], "a", "x", ["a", "b"], "a"],
    ["inactive one", ["a", "b", "c"], "a", "b", ["a", "c"], "a"],
    ["active middle", ["a", "b", "c"], "b", "b", ["a", "c"], "c"],
    ["active last of three", ["a", "b", "c"], "c", "c", ["a", "b"], "b"],
  ])("removes: %s", (_n, ids, active, removed, left, nextActive) => {
    const state: SessionsState = { sessions: ids.map((i) => session(i)), activeId: active };
    const got = removeSession(state, removed, prefs);
    expect(got.sessions.map((s) => s.id)).toEqual(left);
    expect(got.activeId).toBe(nextActive);
  });

  it("removing the only session leaves one new active session", () => {
    const got = removeSession({ sessions: [session("a")], activeId: "a" }, "a", prefs);
    expect(got.sessions).toHaveLength(1);
    expect(got.sessions[0]).toMatchObject({ title: "New session", provider: "Kiro" });
    expect(got.activeId).toBe(got.sessions[0]!.id);
  });

  it("writes Markdown with only the parts that have content", () => {
    expect(sessionToMarkdown(session("a", { title: "Fix" }))).toBe("# Fix\n\nAgent: Codex\nMode: Build\n");
    const full = session("a", { title: "Fix", model: "o3", instructions: "Careful", messages: ["one", "two"] });
    expect(sessionToMarkdown(full)).toBe(
      "# Fix\n\nAgent: Codex\nMode: Build\n\nModel: o3\n\n## Instructions\n\nCareful\n\n## Tasks\n\n### Task 1\n\none\n\n### Task 2\n\ntwo\n",
    );
    expect(sessionPrompt(full)).toBe("Session mode: Build\nInstructions: Careful\nTasks:\none\n\ntwo");
  });

  it.each([
    ["valid", {}, true],
    ["draft text", { draft: "x" }, true],
    ["model not tested", { model: 42 }, true],
    ["bad mode", { mode: "Debug" }, false],
    ["bad provider", { provider: "codex" }, false],
    ["non-text task", { messages: [1] }, false],
    ["draft not text", { draft: 1 }, false],
    ["instructions missing", { instructions: undefined }, false],
  ])("isValidSession: %s", (_n, extra, ok) => {
    expect(isValidSession({ ...session("a"), ...extra })).toBe(ok);
  });
});

describe("loadSessions", () => {
  it("reads the project's state, normalising models and a stale active id", () => {
    store(sessionsKey("p"), { sessions: [session("a", { model: " gpt-5 " }), session("b", { model: "bad id" })], activeId: "zzz" });
    const got = loadSessions(prefs, "p");
    expect(got.activeId).toBe("a");
    expect(got.sessions.map((s) => s.model)).toEqual(["gpt-5", ""]);
  });

  it("ignores a state with one invalid session as a whole", () => {
    window.localStorage.setItem(LEGACY_MARKER_KEY, "other");
    store(sessionsKey("p"), { sessions: [session("a"), session("b", { mode: "Debug" as never })], activeId: "a" });
    const got = loadSessions(prefs, "p");
    expect(got.sessions).toHaveLength(1);
    expect(got.sessions[0]!.title).toBe("New session");
  });

  it("moves legacy sessions with content to the first project only", () => {
    store(SESSIONS_KEY, { sessions: [session("L", { messages: ["task"] })], activeId: "L" });
    expect(loadSessions(prefs, "first").sessions[0]!.id).toBe("L");
    expect(window.localStorage.getItem(LEGACY_MARKER_KEY)).toBe("first");
    expect(JSON.parse(window.localStorage.getItem(sessionsKey("first"))!).activeId).toBe("L");
    expect(window.localStorage.getItem(SESSIONS_KEY)).not.toBeNull();
    const second = loadSessions(prefs, "second");
    expect(second.sessions[0]!.title).toBe("New session");
    expect(loadSessions(prefs, "first").sessions[0]!.id).toBe("L");
  });

  it("does not take legacy sessions without content", () => {
    store(SESSIONS_KEY, { sessions: [session("L")], activeId: "L" });
    expect(loadSessions(prefs, "p").sessions[0]!.id).toBe("L");
    expect(window.localStorage.getItem(LEGACY_MARKER_KEY)).toBeNull();
    expect(window.localStorage.getItem(sessionsKey("p"))).toBeNull();
  });

  it("answers the legacy state but sets no marker when its save fails", () => {
    store(SESSIONS_KEY, { sessions: [session("L", { draft: "d" })], activeId: "L" });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(loadSessions(prefs, "p").sessions[0]!.id).toBe("L");
    vi.restoreAllMocks();
    expect(window.localStorage.getItem(LEGACY_MARKER_KEY)).toBeNull();
  });

  it("reads a throwing storage as absent and reports a failed save", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    const got = loadSessions(prefs, "p");
    expect(got.sessions[0]!.provider).toBe("Kiro");
    expect(saveSessions(got, "p")).toBe(false);
  });
});
