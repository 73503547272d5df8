import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Board } from "../src/shell";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { teamStore } from "../src/stores";
import { eligibleTasks, focusedAgent, shownAgents } from "../src/views/agents/agentsRules";
import { AgentsPage } from "../src/views/agents/AgentsPage";
import { PROJECT, agent, board, flush, resetTeamStore, task } from "./leaderFixtures";

// Counts the status chips drawn: each pane without a task draws one per render.
const chipRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../src/components/StatusChip", async (original) => {
  const actual = await original<typeof import("../src/components/StatusChip")>();
  return {
    ...actual,
    StatusChip: (props: Parameters<typeof actual.StatusChip>[0]) => {
      chipRenders.count++;
      return actual.StatusChip(props);
    },
  };
});

vi.setConfig({ testTimeout: 30_000 });

if (typeof CSS === "undefined" || !CSS.escape) {
  Object.assign(globalThis, { CSS: { ...(globalThis.CSS ?? {}), escape: (text: string) => text.replace(/[^\w-]/g, "\\$&") } });
}

describe("agents page rules", () => {
  it("shows workers, session agents and terminal leaders in board order, never the chat leader", () => {
    const b = board({
      agents: [
        agent("l1", "running", { role: "leader" }),
        agent("w1", "exited"),
        agent("s1", "running", { role: "solo", sessionId: "s" }),
        agent("l2", "running", { role: "leader", terminalId: "t-l2" }),
      ],
    });
    expect(shownAgents(b).map((a) => a.id)).toEqual(["w1", "s1", "l2"]);
  });

  it("focuses the named agent, else the last shown one", () => {
    const shown = [agent("a", "running"), agent("b", "running"), agent("c", "exited")];
    expect(focusedAgent(shown, "b")?.id).toBe("b");
    expect(focusedAgent(shown, "")?.id).toBe("c");
    expect(focusedAgent(shown, "gone")?.id).toBe("c");
    expect(focusedAgent([], "")).toBeUndefined();
  });

  it("offers neither tasks in review, done or cancelled, nor tasks with a running worker", () => {
    const b = board({
      tasks: [task("T-1", "todo"), task("T-2", "review"), task("T-3", "in_progress"), task("T-4", "blocked"), task("T-5", "done"), task("T-6", "cancelled")],
      agents: [agent("w3", "running", { taskId: "T-3" }), agent("w4", "exited", { taskId: "T-4" })],
    });
    expect(eligibleTasks(b).map((t) => t.id)).toEqual(["T-1", "T-4"]);
  });
});

describe("AgentsPage", () => {
  let fake: FakeBackend;
  let current: Board;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    resetTeamStore();
    teamStore.setState({ focusedAgents: {} });
    current = board();
    fake = installFakeBackend()
      .on("team_snapshot", () => current)
      .answer("agent_models", [])
      .answer("terminal_shells", [{ id: "bash", label: "bash" }])
      .answer("terminal_reset", null)
      .answer("team_message", null)
      .answer("team_diff", "");
  });
  afterEach(() => vi.useRealTimers());

  async function mount(b: Board) {
    current = b;
    teamStore.setState({ boards: { [PROJECT.id]: b } });
    const view = render(<AgentsPage project={PROJECT} />);
    await flush();
    return view;
  }
  const pane = (id: string) => document.getElementById(`agent-pane-${id}`) as HTMLElement;

  it("invites to start an agent when the project has none", async () => {
    await mount(board({ agents: [agent("l1", "running", { role: "leader" })] }));
    expect(screen.getByRole("heading", { name: "Assemble your project team" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start an agent" }));
    expect(screen.getByRole("heading", { name: "Start a worker in its own Git branch" })).toBeTruthy();
  });

  it("shows an ended terminal with its exit code and offers a restart for an open task", async () => {
    await mount(
      board({
        tasks: [task("T-1", "blocked", { progress: "Half way" }), task("T-2", "review")],
        agents: [
          agent("w1", "exited", { taskId: "T-1", terminalId: "old-term", code: 3, branch: "tarvix/task-w1" }),
          agent("w2", "exited", { taskId: "T-2", branch: "tarvix/task-w2" }),
        ],
      }),
    );
    const first = within(pane("w1"));
    expect(first.getByText("This terminal session has ended. Saved task progress and branch remain available.")).toBeTruthy();
    expect(first.getByText("Exit code 3")).toBeTruthy();
    expect(first.getByText("Half way")).toBeTruthy();
    expect(first.getByRole("button", { name: "Restart worker" })).toBeTruthy();
    expect(within(pane("w2")).queryByRole("button", { name: "Restart worker" })).toBeNull();
    expect(screen.getByText("0 running")).toBeTruthy();
    // Newest first.
    const panes = [...document.querySelectorAll(".ws-agent-pane")].map((p) => p.id);
    expect(panes).toEqual(["agent-pane-w2", "agent-pane-w1"]);
  });

  it("restarts a stopped worker with its provider, model and task", async () => {
    fake.refuse("team_prepare", "Commit or stash first.");
    await mount(board({ tasks: [task("T-1", "blocked")], agents: [agent("w1", "exited", { taskId: "T-1", provider: "Claude Code", model: "opus" })] }));
    fireEvent.click(screen.getByRole("button", { name: "Restart worker" }));
    await flush();
    expect(fake.callsOf("team_prepare")[0]).toEqual({
      input: { projectId: "p1", provider: "Claude Code", role: "worker", model: "opus", taskId: "T-1", sessionId: null, prompt: "" },
    });
    expect(screen.getByRole("alert").textContent).toContain("Commit or stash first.");
  });

  it("creates one task when a failed launch is tried again", async () => {
    let created = 0;
    fake.on("team_create_task", () => `T-${++created}`).refuse("team_prepare", "Worktree is busy.");
    await mount(board());
    fireEvent.click(screen.getByRole("button", { name: "Start an agent" }));
    fireEvent.change(screen.getByLabelText("Task title"), { target: { value: "Login form" } });
    fireEvent.change(screen.getByLabelText("Brief"), { target: { value: "Build it" } });
    fireEvent.change(screen.getByLabelText("Scope"), { target: { value: "src/" } });
    fireEvent.click(screen.getByRole("button", { name: "Start worker" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Worktree is busy.");
    expect(screen.getByRole("heading", { name: "Start a worker in its own Git branch" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start worker" }));
    await flush();
    expect(created).toBe(1);
    expect(fake.callsOf("team_create_task")[0]).toEqual({ projectId: "p1", title: "Login form", description: "Build it", scope: "src/" });
    expect(fake.callsOf("team_prepare").map((c) => (c.input as { taskId: string }).taskId)).toEqual(["T-1", "T-1"]);
  });

  it("keeps an unavailable provider out of reach", async () => {
    teamStore.setState({ available: { Codex: true, "Claude Code": true, Kiro: false } });
    await mount(board({}, { workerProvider: "Kiro" }));
    fireEvent.click(screen.getByRole("button", { name: "Start an agent" }));
    const option = screen.getByRole("option", { name: "Kiro" }) as HTMLOptionElement;
    expect(option.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Start worker" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Coding agent"), { target: { value: "Codex" } });
    expect((screen.getByRole("button", { name: "Start worker" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the last agent in tabs when none is focused, and the chosen one after a tab click", async () => {
    await mount(board({ agents: [agent("a", "running", { taskId: "T-1" }), agent("b", "running", { taskId: "T-2" }), agent("c", "exited", { taskId: "T-3" })] }));
    fireEvent.click(screen.getByRole("button", { name: "Tabs" }));
    const tabs = within(screen.getByRole("tablist", { name: "Agent terminals" })).getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["T-1running", "T-2running", "T-3exited"]);
    expect(["a", "b", "c"].map((id) => pane(id).hidden)).toEqual([true, true, false]);
    fireEvent.click(tabs[0]!);
    expect(["a", "b", "c"].map((id) => pane(id).hidden)).toEqual([false, true, true]);
    expect(teamStore.getState().focusedAgents).toEqual({ p1: "a" });
    expect(pane("a").getAttribute("role")).toBe("tabpanel");
  });

  it("hides the other panes while one is maximized; a layout change restores them", async () => {
    await mount(board({ agents: [agent("a", "running"), agent("b", "running")] }));
    fireEvent.click(within(pane("a")).getByRole("button", { name: "Maximize agent pane" }));
    expect([pane("a").hidden, pane("b").hidden]).toEqual([false, true]);
    expect(within(pane("a")).getByRole("button", { name: "Restore agent pane" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Grid" }));
    expect([pane("a").hidden, pane("b").hidden]).toEqual([false, false]);
  });

  it("queues a message for a running worker and empties the input once sent", async () => {
    await mount(board({ agents: [agent("w1", "running"), agent("s1", "running", { role: "solo" })] }));
    expect(within(pane("s1")).queryByLabelText("Message worker")).toBeNull();
    const input = within(pane("w1")).getByLabelText("Message worker") as HTMLInputElement;
    const send = within(pane("w1")).getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.change(input, { target: { value: "Also cover the logout path" } });
    fireEvent.click(send);
    await flush();
    expect(fake.callsOf("team_message")).toEqual([{ projectId: "p1", agentId: "w1", message: "Also cover the logout path" }]);
    expect(input.value).toBe("");

    fake.refuse("team_message", "Inbox is full");
    fireEvent.change(input, { target: { value: "More" } });
    fireEvent.click(send);
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Inbox is full");
    expect(input.value).toBe("More");
  });

  it("shows a task's committed diff, or says there is none", async () => {
    await mount(board({ tasks: [task("T-1", "review")], agents: [agent("w1", "exited", { taskId: "T-1", branch: "tarvix/task-w1" })] }));
    fireEvent.click(screen.getByRole("button", { name: "Review diff" }));
    await flush();
    const review = screen.getByRole("region", { name: "Review T-1" });
    expect(within(review).getByRole("heading", { name: "T-1 · Committed changes" })).toBeTruthy();
    expect(within(review).getByText("No committed changes.")).toBeTruthy();
    fireEvent.click(within(review).getByRole("button", { name: "Close diff" }));
    expect(screen.queryByRole("region", { name: "Review T-1" })).toBeNull();
  });

  it("renders no pane for a board refresh that leaves the agents alone, and only the two panes a tab click swaps", async () => {
    const agents = ["a", "b", "c", "d"].map((id) => agent(id, "running", { terminalId: `t-${id}` }));
    await mount(board({ agents, events: ["started"] }));
    fireEvent.click(screen.getByRole("button", { name: "Tabs" }));
    await flush();

    chipRenders.count = 0;
    current = board({ agents, events: ["started", "a reported progress"], revision: 1 });
    await act(() => teamStore.getState().refresh(PROJECT.id));
    expect(teamStore.getState().boards[PROJECT.id]!.events).toHaveLength(2);
    expect(chipRenders.count).toBe(0);

    const tabs = within(screen.getByRole("tablist", { name: "Agent terminals" })).getAllByRole("tab");
    fireEvent.click(tabs[0]!);
    await flush();
    expect(pane("a").hidden).toBe(false);
    expect(chipRenders.count).toBe(2);

    chipRenders.count = 0;
    current = board({ agents: [...agents.slice(0, 3), { ...agents[3]!, status: "exited", code: 0 }], revision: 2 });
    await act(() => teamStore.getState().refresh(PROJECT.id));
    expect(within(pane("d")).getByText("exited")).toBeTruthy();
    expect(chipRenders.count).toBe(1);
  });
});
