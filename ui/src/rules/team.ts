import type { Agent, Board, Task, TeamRequest } from "../shell";

export function isLiveAgent(agent: Pick<Agent, "status">): boolean {
  return agent.status === "starting" || agent.status === "running";
}

export function emptyBoard(): Board {
  return {
    settings: { leaderProvider: "Codex", workerProvider: "Codex", leaderModel: "", workerModel: "", yolo: false },
    revision: 0,
    goal: "",
    tasks: [],
    agents: [],
    requests: [],
    events: [],
  };
}

export interface AutomaticChoice {
  request: TeamRequest;
  task: Task;
}

function workerReady(task: Task, tasks: readonly Task[]): boolean {
  if (task.status === "done" || task.status === "cancelled" || task.status === "review") return false;
  return task.dependsOn.every((id) => tasks.some((t) => t.id === id && t.status === "done"));
}

/** The first pending request a YOLO board may act on by itself, or null. */
export function chooseAutomaticRequest(board: Board, failures: Readonly<Record<string, string>>): AutomaticChoice | null {
  if (!board.settings.yolo) return null;
  for (const request of board.requests) {
    if (request.status !== "pending" || request.id in failures) continue;
    const task = board.tasks.find((t) => t.id === request.taskId);
    if (!task) continue;
    if (request.action === "request_merge" && task.status === "review") return { request, task };
    if (request.action === "request_worker" && workerReady(task, board.tasks)) return { request, task };
  }
  return null;
}

/** The caption of an agent's terminal tab: task (or "Session"), provider, and model when set. */
export function launchLabel(taskId: string | undefined, provider: string, model: string): string {
  return `${taskId ?? "Session"} · ${provider}${model !== "" ? ` · ${model}` : ""}`;
}
