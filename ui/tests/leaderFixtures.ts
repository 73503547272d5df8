// Boards, tasks, agents and chat messages for the leader page tests.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import { emptyBoard } from "../src/rules/team";
import type { Agent, Board, ChatMessage, Task, TeamRequest } from "../src/shell";
import { teamStore } from "../src/stores";

export const PROJECT = { id: "p1", name: "app", path: "/home/dev/app" };

export function task(id: string, status: string, extra: Partial<Task> = {}): Task {
  return { id, title: `Task ${id}`, description: "", scope: "", dependsOn: [], status, progress: "", summary: "", agentId: null, ...extra };
}

export function agent(id: string, status: string, extra: Partial<Agent> = {}): Agent {
  return { id, provider: "Codex", model: "", role: "worker", status, taskId: null, sessionId: null, terminalId: null, cwd: "/wt", branch: null, code: null, ...extra };
}

export function request(id: string, action: string, taskId: string, extra: Partial<TeamRequest> = {}): TeamRequest {
  return { id, action, taskId, reason: "", status: "pending", ...extra };
}

export function board(extra: Partial<Board> = {}, settings: Partial<Board["settings"]> = {}): Board {
  const b = emptyBoard();
  return { ...b, ...extra, settings: { ...b.settings, ...settings } };
}

export function message(id: string, role: string, text: string, provider = "Claude Code"): ChatMessage {
  return { id, role, text, provider };
}

export function resetTeamStore(): void {
  teamStore.setState({ boards: {}, busy: false, error: "", automaticFailures: {}, available: {}, agentNavigation: null });
}

/** Lets pending promises and due timers run inside React's act. */
export async function flush(ms = 0): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}
