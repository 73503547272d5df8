import { describe, expect, it } from "vitest";
import { chooseAutomaticRequest, emptyBoard, launchLabel } from "../src/rules/team";
import type { Agent, Board, Task, TeamRequest } from "../src/shell";
import { deferred, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { createLayoutStore } from "../src/stores/layoutStore";
import { createPreferencesStore } from "../src/stores/preferencesStore";
import { TERMINAL_ENDED, createTeamStore } from "../src/stores/teamStore";
import { createTerminalStore } from "../src/stores/terminalStore";
import { fakeEmulators } from "./terminalFakes";

const PROJECT = { id: "p1", name: "app", path: "/home/dev/app" };

function task(id: string, status: string, extra: Partial<Task> = {}): Task {
  return { id, title: id, description: "", scope: "", dependsOn: [], status, progress: "", summary: "", agentId: null, ...extra };
}
function req(id: string, action: string, taskId: string, status = "pending"): TeamRequest {
  return { id, action, taskId, reason: "", status };
}
function agent(id: string, status: string, extra: Partial<Agent> = {}): Agent {
  return { id, provider: "Codex", model: "", role: "worker", status, taskId: null, sessionId: null, terminalId: null, cwd: "/wt", branch: null, code: null, ...extra };
}
function board(extra: Partial<Board> = {}, yolo = true): Board {
  const b = emptyBoard();
  return { ...b, ...extra, settings: { ...b.settings, workerProvider: "Claude Code", yolo } };
}

describe("chooseAutomaticRequest", () => {
  const cases: [string, Board, Record<string, string>, string | null][] = [
    ["YOLO off", board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }, false), {}, null],
    ["worker for a todo task", board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }), {}, "r1"],
    ["worker for a blocked task", board({ tasks: [task("T-1", "blocked")], requests: [req("r1", "request_worker", "T-1")] }), {}, "r1"],
    ...(["done", "cancelled", "review"].map((s) => [`worker for a ${s} task`, board({ tasks: [task("T-1", s)], requests: [req("r1", "request_worker", "T-1")] }), {}, null]) as [string, Board, Record<string, string>, null][]),
    ["worker with an unfinished dependency", board({ tasks: [task("T-1", "in_progress"), task("T-2", "todo", { dependsOn: ["T-1"] })], requests: [req("r1", "request_worker", "T-2")] }), {}, null],
    ["worker with a missing dependency", board({ tasks: [task("T-2", "todo", { dependsOn: ["T-9"] })], requests: [req("r1", "request_worker", "T-2")] }), {}, null],
    ["worker with done dependencies", board({ tasks: [task("T-1", "done"), task("T-2", "todo", { dependsOn: ["T-1"] })], requests: [req("r1", "request_worker", "T-2")] }), {}, "r1"],
    ["merge while in progress", board({ tasks: [task("T-1", "in_progress")], requests: [req("r1", "request_merge", "T-1")] }), {}, null],
    ["merge in review", board({ tasks: [task("T-1", "review")], requests: [req("r1", "request_merge", "T-1")] }), {}, "r1"],
    ["request no longer pending", board({ tasks: [task("T-1", "review")], requests: [req("r1", "request_merge", "T-1", "approved")] }), {}, null],
    ["task missing", board({ requests: [req("r1", "request_merge", "T-1")] }), {}, null],
    ["other action", board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_other", "T-1")] }), {}, null],
    ["failed one skipped for the next", board({ tasks: [task("T-1", "todo"), task("T-2", "review")], requests: [req("r1", "request_worker", "T-1"), req("r2", "request_merge", "T-2")] }), { r1: "dirty" }, "r2"],
    ["first eligible in board order", board({ tasks: [task("T-1", "review"), task("T-2", "todo")], requests: [req("r0", "request_merge", "T-2"), req("r1", "request_worker", "T-2"), req("r2", "request_merge", "T-1")] }), {}, "r1"],
  ];
  it.each(cases)("%s", (_n, b, failures, expected) => {
    expect(chooseAutomaticRequest(b, failures)?.request.id ?? null).toBe(expected);
  });

  it("labels agent tabs", () => {
    expect(launchLabel("T-3", "Codex", "")).toBe("T-3 · Codex");
    expect(launchLabel(undefined, "Kiro", "claude-sonnet-4")).toBe("Session · Kiro · claude-sonnet-4");
  });
});

interface World {
  fake: FakeBackend;
  state: { board: Board };
  team: ReturnType<typeof createTeamStore>;
  terminals: ReturnType<typeof createTerminalStore>;
  preferences: ReturnType<typeof createPreferencesStore>;
  status: { update: string };
}

function world(initial: Board): World {
  const state = { board: initial };
  const fake = installFakeBackend()
    .on("team_snapshot", () => structuredClone(state.board))
    .answer("project_validate", PROJECT)
    .answer("team_stop", null)
    .answer("team_diff", "diff --git")
    .answer("team_auto_resolve", null)
    .answer("team_resolve", null)
    .answer("terminal_reset", null)
    .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/bin/bash" }])
    .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: a.cwd }))
    .answer("terminal_close", null)
    .on("team_prepare", (a) => {
      const input = a.input as { provider: string };
      return agent("a-new", "starting", { provider: input.provider, model: "opus", cwd: "/data/worktrees/p1/a-new" });
    });
  const preferences = createPreferencesStore();
  const terminals = createTerminalStore({ preferences, createEmulator: fakeEmulators().create });
  const status = { update: "idle" };
  const team = createTeamStore({ terminals, layout: createLayoutStore({ preferences }), updateStatus: () => status.update });
  return { fake, state, team, terminals, preferences, status };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

describe("teamStore YOLO run", () => {
  it("stops a live worker, fetches the diff, then resolves a merge in review", async () => {
    const w = world(board({
      tasks: [task("T-1", "review", { agentId: "a1" })],
      agents: [agent("a1", "running", { taskId: "T-1", terminalId: "tab-1" })],
      requests: [req("r1", "request_merge", "T-1")],
    }));
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.names()).toEqual([
      "team_snapshot", "project_validate", "team_stop", "terminal_close", "team_snapshot", "team_diff", "team_auto_resolve", "team_snapshot",
    ]);
    expect(w.fake.callsOf("team_stop")).toEqual([{ agentId: "a1" }]);
    expect(w.fake.callsOf("team_auto_resolve")).toEqual([{ projectId: "p1", requestId: "r1" }]);
    expect(w.team.getState()).toMatchObject({ busy: false, error: "", automaticFailures: {} });
  });

  it("resolves a worker request and launches the worker with the board's worker provider", async () => {
    const w = world(board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }));
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.names()).toEqual([
      "team_snapshot", "project_validate", "team_auto_resolve", "terminal_reset", "terminal_shells", "team_prepare", "terminal_open", "team_snapshot", "team_snapshot",
    ]);
    expect(w.fake.callsOf("team_prepare")[0]).toEqual({
      input: { projectId: "p1", provider: "Claude Code", role: "worker", taskId: "T-1", sessionId: null, prompt: "" },
    });
    expect(JSON.stringify(w.fake.callsOf("team_prepare")[0])).toBe(
      '{"input":{"projectId":"p1","provider":"Claude Code","role":"worker","taskId":"T-1","sessionId":null,"prompt":""}}',
    );
    expect(w.fake.callsOf("terminal_open")[0]).toMatchObject({ agentId: "a-new", cwd: "/data/worktrees/p1/a-new" });
    expect(w.terminals.getState().tabs[0]).toMatchObject({ label: "T-1 · Claude Code · opus", agentId: "a-new", projectId: "p1" });
    expect(w.team.getState()).toMatchObject({ agentNavigation: { projectId: "p1", agentId: "a-new" }, focusedAgents: { p1: "a-new" }, busy: false });
    expect(w.preferences.getState().preferences.terminalVisible).toBe(false);
  });

  it("resolves without launching when the task already has a live agent", async () => {
    const w = world(board({
      tasks: [task("T-1", "in_progress")],
      agents: [agent("a1", "starting", { taskId: "T-1" })],
      requests: [req("r1", "request_worker", "T-1")],
    }));
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.names()).toEqual(["team_snapshot", "project_validate", "team_auto_resolve", "team_snapshot"]);
  });

  it.each([
    ["an update installs", (w: World) => { w.status.update = "installing"; }],
    ["the store is busy", (w: World) => { w.team.setState({ busy: true }); }],
  ])("does nothing while %s", async (_n, arrange) => {
    const w = world(board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }));
    arrange(w);
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.names()).toEqual(["team_snapshot"]);
  });

  it("does nothing for a project without a stored board", async () => {
    const w = world(board());
    await w.team.getState().runAutomatic("p1");
    expect(w.fake.names()).toEqual([]);
  });

  it("runs one automatic action at a time across projects", async () => {
    const w = world(board({ tasks: [task("T-1", "review")], requests: [req("r1", "request_merge", "T-1")] }));
    const validate = deferred<unknown>();
    w.fake.on("project_validate", () => validate.promise);
    await w.team.getState().refresh("p1");
    await w.team.getState().refresh("p2");
    await settle();
    expect(w.fake.names()).toEqual(["team_snapshot", "project_validate", "team_snapshot"]);
    validate.resolve(PROJECT);
    await settle();
    expect(w.fake.callsOf("team_auto_resolve")).toEqual([{ projectId: "p1", requestId: "r1" }]);
  });

  it("records a failed resolve under its request and moves on at the next snapshot", async () => {
    const w = world(board({
      tasks: [task("T-1", "review"), task("T-2", "review")],
      requests: [req("r1", "request_merge", "T-1"), req("r2", "request_merge", "T-2")],
    }));
    w.fake.on("team_auto_resolve", (a) => {
      if (a.requestId === "r1") throw new Error("Commit or stash project changes before merging.");
      return null;
    });
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.team.getState().automaticFailures).toEqual({ r1: "Commit or stash project changes before merging." });
    expect(w.team.getState().error).toBe("Commit or stash project changes before merging.");
    expect(w.fake.callsOf("team_auto_resolve")).toHaveLength(1);
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.callsOf("team_auto_resolve").map((a) => a.requestId)).toEqual(["r1", "r2"]);
    await w.team.getState().retryAutomatic("p1", "r1");
    await settle();
    expect(w.fake.callsOf("team_auto_resolve").map((a) => a.requestId)).toEqual(["r1", "r2", "r1"]);
    expect(Object.keys(w.team.getState().automaticFailures)).toEqual(["r1"]);
  });

  it("ends without resolving when YOLO is switched off during validation", async () => {
    const w = world(board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }));
    w.fake.on("project_validate", async () => {
      w.team.setState({ boards: { p1: board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }, false) } });
      return PROJECT;
    });
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.names()).toEqual(["team_snapshot", "project_validate", "team_snapshot"]);
    expect(w.team.getState().busy).toBe(false);
  });

  it("aborts a merge when stopping the worker fails", async () => {
    const w = world(board({
      tasks: [task("T-1", "review", { agentId: "a1" })],
      agents: [agent("a1", "running", { taskId: "T-1" })],
      requests: [req("r1", "request_merge", "T-1")],
    }));
    w.fake.refuse("team_stop", "Agent is gone");
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.callsOf("team_diff")).toHaveLength(0);
    expect(w.fake.callsOf("team_auto_resolve")).toHaveLength(0);
    expect(w.team.getState().automaticFailures).toEqual({ r1: "Agent is gone" });
  });

  it("records a worker whose terminal does not open", async () => {
    const w = world(board({ tasks: [task("T-1", "todo")], requests: [req("r1", "request_worker", "T-1")] }));
    w.fake.refuse("terminal_open", "Cannot start Bash: No such file or directory");
    await w.team.getState().refresh("p1");
    await settle();
    expect(w.fake.callsOf("team_stop")).toEqual([{ agentId: "a-new" }]);
    expect(w.team.getState().automaticFailures).toEqual({ r1: "Cannot start Bash: No such file or directory" });
    expect(w.team.getState().agentNavigation).toBeNull();
  });
});

describe("teamStore actions", () => {
  it("shares a snapshot request in flight", async () => {
    const w = world(board({}, false));
    const a = w.team.getState().refresh("p1");
    const b = w.team.getState().refresh("p1");
    expect(b).toBe(a);
    await a;
    expect(w.fake.callsOf("team_snapshot")).toHaveLength(1);
    expect(w.team.getState().boards.p1?.settings.yolo).toBe(false);
  });

  it("ignores a launch while another action runs", async () => {
    const w = world(board({}, false));
    w.team.setState({ busy: true });
    await w.team.getState().launch(PROJECT, { provider: "Codex", role: "solo" });
    expect(w.fake.names()).toEqual([]);
  });

  it("sends the model only when given, and stops the agent when the terminal limit refuses it", async () => {
    const w = world(board({}, false));
    w.terminals.setState({
      tabs: Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, projectId: "x", title: "Terminal", shell: "Bash", cwd: "/", status: "running" as const, code: null })),
    });
    await w.team.getState().launch(PROJECT, { provider: "Kiro", role: "solo", model: "", sessionId: "s1", prompt: "Session mode: Build" });
    expect(w.fake.callsOf("team_prepare")[0]).toEqual({
      input: { projectId: "p1", provider: "Kiro", role: "solo", model: "", taskId: null, sessionId: "s1", prompt: "Session mode: Build" },
    });
    expect(w.fake.callsOf("team_stop")).toEqual([{ agentId: "a-new" }]);
    expect(w.team.getState()).toMatchObject({ error: "Close a terminal before opening another (maximum 12 tabs).", busy: false });
  });

  it("resolve approves and launches the worker with the given provider", async () => {
    const w = world(board({ tasks: [task("T-1", "todo")] }, false));
    await w.team.getState().resolve(PROJECT, req("r1", "request_worker", "T-1"), true, "Kiro");
    expect(w.fake.callsOf("team_resolve")).toEqual([{ projectId: "p1", requestId: "r1", approve: true }]);
    expect(w.fake.callsOf("team_prepare")[0]).toMatchObject({ input: { provider: "Kiro", role: "worker", taskId: "T-1" } });
    await w.team.getState().resolve(PROJECT, req("r2", "request_worker", "T-1"), false, "Kiro");
    expect(w.fake.callsOf("team_prepare")).toHaveLength(1);
  });

  it("shows an agent's tab, or says it ended with an earlier run", async () => {
    const w = world(board({}, false));
    w.terminals.setState({ tabs: [{ id: "t1", projectId: "p1", agentId: "a1", title: "Terminal", shell: "Bash", cwd: "/", status: "running", code: null }] });
    w.team.getState().show(agent("a1", "running", { terminalId: "t1" }));
    expect(w.team.getState()).toMatchObject({ error: "", agentNavigation: { projectId: "p1", agentId: "a1" }, focusedAgents: { p1: "a1" } });
    w.team.getState().show(agent("a2", "running", { terminalId: "t9" }));
    expect(w.team.getState().error).toBe(TERMINAL_ENDED);
  });
});
