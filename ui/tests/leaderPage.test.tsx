import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Board } from "../src/shell";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { teamStore } from "../src/stores";
import { TeamLeaderPage } from "../src/views/leader/TeamLeaderPage";
import { PROJECT, agent, board, flush, request, resetTeamStore, task } from "./leaderFixtures";

// Role queries over long lists are slow when the machine is busy; none of these tests measure time.
vi.setConfig({ testTimeout: 30_000 });

// jsdom has no CSS.escape, which the shared tabs use to find the tab to focus.
if (typeof CSS === "undefined" || !CSS.escape) {
  Object.assign(globalThis, { CSS: { ...(globalThis.CSS ?? {}), escape: (text: string) => text.replace(/[^\w-]/g, "\\$&") } });
}

describe("TeamLeaderPage", () => {
  let fake: FakeBackend;
  let current: Board;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    resetTeamStore();
    current = board();
    fake = installFakeBackend()
      .on("team_snapshot", () => current)
      .answer("leader_chat_snapshot", { items: [], busy: false })
      .answer("project_memory", [])
      .answer("agent_models", [])
      .answer("team_diff", "diff --git a/x b/x\n+added\n")
      .answer("team_resolve", null)
      .answer("team_goal", null)
      .answer("team_settings", null)
      .answer("team_clear_activity", null);
  });
  afterEach(() => vi.useRealTimers());

  async function mount(b: Board) {
    current = b;
    teamStore.setState({ boards: { [PROJECT.id]: b } });
    const view = render(<TeamLeaderPage project={PROJECT} />);
    await flush();
    return view;
  }
  const openCard = (title: string) => {
    const card = board$().getByText(title).closest("details")!;
    card.open = true;
    fireEvent(card, new Event("toggle"));
  };
  const board$ = () => within(screen.getByRole("tabpanel", { name: "Board" }));
  const button = (name: string | RegExp) => board$().getByRole("button", { name }) as HTMLButtonElement;

  it("hides approvals under YOLO and counts the queued actions instead", async () => {
    const one = board({ tasks: [task("T-1", "todo")], requests: [request("r1", "request_worker", "T-1")] }, { yolo: true });
    const view = await mount(one);
    expect(board$().queryByRole("heading", { name: /Needs your approval/ })).toBeNull();
    expect(board$().getByText(/queued/).textContent).toBe("1 queued action · waiting for dependencies or processing automatically.");
    view.unmount();
    await mount(board({ ...one, requests: [request("r1", "request_worker", "T-1"), request("r2", "request_worker", "T-1")] }, { yolo: true }));
    expect(board$().getByText(/queued/).textContent).toBe("2 queued actions · waiting for dependencies or processing automatically.");
  });

  it("offers a retry for a failed automatic action of a pending request only", async () => {
    teamStore.setState({ automaticFailures: { r1: "Commit or stash project changes before merging.", r2: "Terminal could not start" } });
    await mount(board({ tasks: [task("T-1", "in_progress"), task("T-2", "todo")], requests: [request("r1", "request_merge", "T-1"), request("r2", "request_worker", "T-2", { status: "approved" })] }, { yolo: true }));
    const [first, second] = board$().getAllByRole("alert");
    expect(first!.textContent).toContain("T-1: Commit or stash project changes before merging.");
    fireEvent.click(within(first!).getByRole("button", { name: "Retry automatic action" }));
    await flush();
    expect(teamStore.getState().automaticFailures).toEqual({ r2: "Terminal could not start" });
    expect(second!.textContent).toBe("T-2: Terminal could not startUse Start worker on the task to retry its launch.");
  });

  it("enables Approve merge only after this row's diff opened, and forgets it when rebuilt", async () => {
    const b = board({
      tasks: [task("T-1", "review", { agentId: "w1" }), task("T-2", "todo")],
      agents: [agent("w1", "exited", { taskId: "T-1", branch: "tarvix/task-w1" })],
      requests: [request("r1", "request_merge", "T-1", { reason: "Ready to merge" }), request("r2", "request_worker", "T-2")],
    });
    const view = await mount(b);
    expect(board$().getByRole("heading", { name: /Needs your approval/ }).textContent).toBe("Needs your approval 2");
    expect(board$().getByText("Ready to merge")).toBeTruthy();
    expect(button("Approve merge").disabled).toBe(true);
    expect(button("Approve and start").disabled).toBe(false);

    // A failed diff leaves the request unreviewed.
    fake.refuse("team_diff", "Worker branch is missing");
    fireEvent.click(button("Review diff"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Worker branch is missing");
    expect(button("Approve merge").disabled).toBe(true);

    // The diff opened from the task card does not count either.
    fake.answer("team_diff", "+added\n");
    openCard("Task T-1");
    fireEvent.click(board$().getAllByRole("button", { name: "Review diff" })[1]!);
    await flush();
    expect(board$().getByRole("region", { name: "Diff for T-1" }).textContent).toContain("+added");
    expect(button("Approve merge").disabled).toBe(true);

    fireEvent.click(board$().getAllByRole("button", { name: "Review diff" })[0]!);
    await flush();
    expect(button("Approve merge").disabled).toBe(false);
    fireEvent.click(button("Approve merge"));
    await flush();
    expect(fake.callsOf("team_resolve")).toEqual([{ projectId: "p1", requestId: "r1", approve: true }]);

    view.unmount();
    await mount(b);
    expect(button("Approve merge").disabled).toBe(true);
  });

  it("shows an empty diff as no committed changes, and closes it", async () => {
    fake.answer("team_diff", "");
    await mount(board({ tasks: [task("T-1", "review", { agentId: "w1" })], agents: [agent("w1", "exited", { taskId: "T-1", branch: "b" })] }));
    openCard("Task T-1");
    fireEvent.click(button("Review diff"));
    await flush();
    const diff = board$().getByRole("region", { name: "Diff for T-1" });
    expect(diff.textContent).toContain("T-1 · Committed changes");
    expect(diff.textContent).toContain("No committed changes compared with the project branch.");
    fireEvent.click(within(diff).getByRole("button", { name: "Close diff" }));
    expect(board$().queryByRole("region", { name: "Diff for T-1" })).toBeNull();
  });

  it("rejects a request", async () => {
    await mount(board({ tasks: [task("T-1", "todo")], requests: [request("r1", "request_worker", "T-1")] }));
    fireEvent.click(button("Reject"));
    await flush();
    expect(fake.callsOf("team_resolve")).toEqual([{ projectId: "p1", requestId: "r1", approve: false }]);
  });

  it("lets the goal follow the board until the user edits it", async () => {
    await mount(board({ goal: "Ship v1" }));
    fireEvent.click(button("Edit project goal"));
    const editor = board$().getByRole("textbox", { name: "Project goal" }) as HTMLTextAreaElement;
    expect(editor.value).toBe("Ship v1");
    expect(button("Save goal").disabled).toBe(true);
    current = board({ goal: "Ship v2" });
    await flush(1);
    await teamStore.getState().refresh(PROJECT.id);
    await flush();
    expect(editor.value).toBe("Ship v2");
    fireEvent.change(editor, { target: { value: "Mine" } });
    current = board({ goal: "Ship v3" });
    await teamStore.getState().refresh(PROJECT.id);
    await flush();
    expect(editor.value).toBe("Mine");
    fireEvent.click(button("Save goal"));
    await flush();
    expect(fake.callsOf("team_goal")).toEqual([{ projectId: "p1", goal: "Mine" }]);
    expect(board$().queryByRole("textbox", { name: "Project goal" })).toBeNull();
  });

  it("keeps the goal editor open when saving fails", async () => {
    fake.refuse("team_goal", "Goal too long");
    await mount(board());
    expect(board$().getByText("Give the leader a goal to get started.")).toBeTruthy();
    fireEvent.click(button("Edit project goal"));
    fireEvent.change(board$().getByRole("textbox", { name: "Project goal" }), { target: { value: "x" } });
    fireEvent.click(button("Save goal"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Goal too long");
    expect(board$().getByRole("textbox", { name: "Project goal" })).toBeTruthy();
  });

  it("always shows To do, and counts progress without cancelled tasks", async () => {
    await mount(board({ tasks: [task("T-1", "done"), task("T-2", "cancelled"), task("T-3", "done")] }));
    const groups = board$().getAllByRole("group").filter((g) => g.className === "ws-task-group").map((g) => g.querySelector("summary")!.textContent);
    expect(groups).toEqual(["To do 0", "Done 3"]);
    expect(board$().getByText("No tasks")).toBeTruthy();
    expect(board$().getByText("2/2 done")).toBeTruthy();
    const bar = board$().getByRole("progressbar", { name: "Task completion" }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([2, 2]);
  });

  it("shows an empty board as 0/0 over a maximum of 1", async () => {
    await mount(board());
    const bar = board$().getByRole("progressbar", { name: "Task completion" }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([0, 1]);
    expect(board$().getByText("0/0 done")).toBeTruthy();
    expect(board$().getByText("Message the leader to assemble your team.")).toBeTruthy();
  });

  it("renders 50 cards of a group at a time", async () => {
    await mount(board({ tasks: Array.from({ length: 120 }, (_, i) => task(`T-${i + 1}`, "todo")) }));
    const cards = () => board$().getAllByText(/^Task T-/).length;
    expect(cards()).toBe(50);
    fireEvent.click(board$().getByText("Show more tasks (70)"));
    expect(cards()).toBe(100);
    fireEvent.click(board$().getByText("Show more tasks (20)"));
    expect(cards()).toBe(120);
    expect(board$().queryByText(/Show more tasks/)).toBeNull();
  });

  it("builds a card body only when opened, with its agent and the start rule", async () => {
    await mount(board({
      tasks: [
        task("T-1", "in_progress", { agentId: "w1", dependsOn: ["T-0", "T-9"], scope: "src/", progress: "half way" }),
        task("T-2", "review"),
      ],
      agents: [agent("w1", "exited", { taskId: "T-1", branch: "tarvix/task-w1", provider: "Kiro" })],
    }));
    expect(board$().queryByText("Scope: src/")).toBeNull();
    openCard("Task T-1");
    expect(board$().getByText("Scope: src/")).toBeTruthy();
    expect(board$().getByText("Depends on T-0, T-9")).toBeTruthy();
    expect(board$().getByText("in progress").className).toBe("ws-tag task-in_progress");
    expect(board$().getByText("Kiro · exited · tarvix/task-w1")).toBeTruthy();
    expect(button("Start worker").disabled).toBe(false);
    openCard("Task T-2");
    expect(board$().getAllByRole("button", { name: "Start worker" })[1]!.hasAttribute("disabled")).toBe(true);
  });

  it("keeps the new-task form and its fields when creating fails", async () => {
    fake.refuse("team_create_task", "Enter a task title (up to 200 characters), brief and scope.");
    await mount(board());
    fireEvent.click(button("Add task"));
    const title = board$().getByRole("textbox", { name: "Task title" }) as HTMLInputElement;
    expect(button("Create task").disabled).toBe(true);
    fireEvent.change(title, { target: { value: "Write docs" } });
    fireEvent.change(board$().getByRole("textbox", { name: "Scope" }), { target: { value: "docs/" } });
    fireEvent.click(button("Create task"));
    await flush();
    expect(fake.callsOf("team_create_task")).toEqual([{ projectId: "p1", title: "Write docs", description: "", scope: "docs/" }]);
    expect(title.value).toBe("Write docs");
    fake.answer("team_create_task", "T-1");
    fireEvent.click(button("Create task"));
    await flush();
    expect(board$().queryByRole("textbox", { name: "Task title" })).toBeNull();
  });

  it("moves between the board tabs with Home, End and the arrows", async () => {
    await mount(board());
    const tabs = screen.getByRole("tablist", { name: "Project details" });
    const boardTab = within(tabs).getByRole("tab", { name: "Board" });
    const memoryTab = within(tabs).getByRole("tab", { name: "Project memory" });
    const selected = () => within(tabs).getByRole("tab", { selected: true });
    const cases: [HTMLElement, string, HTMLElement][] = [
      [boardTab, "End", memoryTab],
      [memoryTab, "Home", boardTab],
      [boardTab, "ArrowRight", memoryTab],
      [memoryTab, "ArrowRight", boardTab],
      [boardTab, "ArrowLeft", memoryTab],
      [memoryTab, "ArrowLeft", boardTab],
    ];
    for (const [from, key, to] of cases) {
      fireEvent.keyDown(from, { key });
      expect(selected()).toBe(to);
      expect(document.activeElement).toBe(to);
    }
    // The memory panel stays built (and polling) while the board tab is shown.
    expect(screen.getByRole("region", { name: "Project memory", hidden: true })).toBeTruthy();
  });

  it("while the chat leader runs, locks its pickers on the running provider and offers Stop leader", async () => {
    teamStore.setState({ available: { Codex: true, "Claude Code": true, Kiro: false } });
    await mount(board({ agents: [agent("l1", "running", { role: "leader", sessionId: "leader-chat", provider: "Claude Code", model: "opus" })] }));
    const select = screen.getByRole("combobox", { name: "Leader coding agent" }) as HTMLSelectElement;
    expect(select.value).toBe("Claude Code");
    expect(select.disabled).toBe(true);
    expect(within(select).getByRole("option", { name: "Kiro · not installed" })).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Leader model" }) as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Stop leader" })).toBeTruthy();
    expect(screen.getAllByText("running")[0]!.className).toContain("ws-agent-status");
  });

  it("names a chat leader that is not live idle, and changes providers through the settings", async () => {
    await mount(board({ agents: [agent("l1", "exited", { role: "leader", sessionId: "leader-chat" }), agent("w1", "running", { taskId: "T-1" })] }, { workerProvider: "Kiro" }));
    const rows = board$().getAllByRole("listitem").filter((li) => li.className === "ws-agent-row");
    expect(rows.map((r) => r.querySelector(".ws-agent-name")!.textContent)).toEqual(["T-1", "Leader"]);
    expect(within(rows[1]!).getByText("idle")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop leader" })).toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: "Leader coding agent" }), { target: { value: "Claude Code" } });
    await flush();
    expect(fake.callsOf("team_settings")).toEqual([{ projectId: "p1", leaderProvider: "Claude Code", workerProvider: "Kiro" }]);
  });

  it("dismisses the team error", async () => {
    await mount(board());
    teamStore.setState({ error: "Worker not found" });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss team error" }));
    expect(screen.queryByText("Worker not found")).toBeNull();
  });

  it("opens the activities newest first, closes on Escape and gives the focus back", async () => {
    await mount(board({ events: ["You created T-1", "Codex worker prepared"] }));
    const toggle = screen.getByRole("button", { name: "Activities" });
    fireEvent.click(toggle);
    const panel = screen.getByRole("complementary", { name: "Project activities" });
    expect(document.activeElement).toBe(within(panel).getByRole("button", { name: "Close activities" }));
    expect(within(panel).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Codex worker prepared", "You created T-1"]);
    fireEvent.click(within(panel).getByRole("button", { name: "Clear activities" }));
    await flush();
    expect(fake.callsOf("team_clear_activity")).toEqual([{ projectId: "p1" }]);
    fireEvent.keyDown(panel, { key: "Escape" });
    expect(screen.queryByRole("complementary", { name: "Project activities" })).toBeNull();
    expect(document.activeElement).toBe(toggle);
  });
});
