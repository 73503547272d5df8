import { describe, expect, it } from "vitest";
import type { Board } from "../src/shell";
import { shareBoard } from "../src/stores/shareBoard";
import { agent, board, request, task } from "./leaderFixtures";

// Snapshots arrive as fresh JSON; the copy stands for the next answer of the backend.
const copy = (b: Board): Board => JSON.parse(JSON.stringify(b)) as Board;

describe("shareBoard", () => {
  const before = board({
    tasks: [task("T-1", "in_progress"), task("T-2", "todo")],
    agents: [agent("a", "running", { taskId: "T-1" }), agent("b", "exited")],
    requests: [request("r1", "request_worker", "T-2")],
    events: ["one"],
  });

  it("answers the previous board when nothing changed", () => {
    expect(shareBoard(before, copy(before))).toBe(before);
    expect(shareBoard(undefined, before)).toBe(before);
  });

  const cases: { name: string; change(b: Board): void; kept: (keyof Board)[]; changed: (keyof Board)[] }[] = [
    { name: "a new activity line", change: (b) => b.events.push("two"), kept: ["agents", "tasks", "requests", "settings"], changed: ["events"] },
    { name: "a task's progress", change: (b) => (b.tasks[0]!.progress = "half"), kept: ["agents", "requests", "events"], changed: ["tasks"] },
    { name: "an agent's status", change: (b) => (b.agents[1]!.status = "interrupted"), kept: ["tasks", "requests", "events"], changed: ["agents"] },
    { name: "a removed agent", change: (b) => b.agents.pop(), kept: ["tasks", "requests"], changed: ["agents"] },
    { name: "the settings", change: (b) => (b.settings.yolo = true), kept: ["agents", "tasks", "events"], changed: ["settings"] },
    { name: "the goal", change: (b) => (b.goal = "Ship"), kept: ["agents", "tasks", "requests", "events", "settings"], changed: [] },
  ];
  it.each(cases)("keeps what did not change after $name", ({ change, kept, changed }) => {
    const next = copy(before);
    change(next);
    const shared = shareBoard(before, next);
    expect(shared).not.toBe(before);
    expect(shared).toEqual(next);
    for (const key of kept) expect(shared[key], key).toBe(before[key]);
    for (const key of changed) expect(shared[key], key).not.toBe(before[key]);
  });

  it("keeps each unchanged agent and task object inside a changed list", () => {
    const next = copy(before);
    next.agents[1]!.status = "interrupted";
    next.tasks.push(task("T-3", "todo"));
    const shared = shareBoard(before, next);
    expect(shared.agents[0]).toBe(before.agents[0]);
    expect(shared.agents[1]).not.toBe(before.agents[1]);
    expect(shared.tasks.slice(0, 2)).toEqual(before.tasks);
    expect(shared.tasks[0]).toBe(before.tasks[0]);
    expect(shared.tasks[1]).toBe(before.tasks[1]);
  });
});
