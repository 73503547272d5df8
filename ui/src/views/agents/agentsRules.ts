import { isLiveAgent } from "../../rules/team";
import type { Agent, Board, Task } from "../../shell";

/** The parts of a board the agents page reads. */
export type AgentsBoard = Pick<Board, "agents" | "tasks">;

/** Workers and session agents, and leaders that run in a terminal; the chat leader never shows here. */
export function shownAgents(board: Pick<Board, "agents">): Agent[] {
  return board.agents.filter((a) => a.role !== "leader" || Boolean(a.terminalId));
}

/** The agent named by the focused id, else the last one shown. */
export function focusedAgent(shown: readonly Agent[], focusedId: string): Agent | undefined {
  return shown.find((a) => a.id === focusedId) ?? shown[shown.length - 1];
}

const CLOSED = ["done", "cancelled", "review"];

/** A task that can still take a worker: open, and with no live agent on it. */
export function isOpenTask(task: Task): boolean {
  return !CLOSED.includes(task.status);
}

export function eligibleTasks(board: AgentsBoard): Task[] {
  return board.tasks.filter(
    (t) => isOpenTask(t) && !board.agents.some((a) => a.taskId === t.id && isLiveAgent(a)),
  );
}

export function taskOf(board: Pick<Board, "tasks">, agent: Agent): Task | undefined {
  return agent.taskId ? board.tasks.find((t) => t.id === agent.taskId) : undefined;
}

export function paneTitle(board: Pick<Board, "tasks">, agent: Agent): string {
  return taskOf(board, agent)?.title || agent.taskId || "Session agent";
}

/** Which panes show: the maximized one alone; else all in the grid, only the focused one in tabs. */
export function isPaneVisible(agentId: string, layout: "grid" | "tabs", maximized: string, focusedId: string | undefined) {
  if (maximized !== "") return agentId === maximized;
  return layout === "grid" || agentId === focusedId;
}
