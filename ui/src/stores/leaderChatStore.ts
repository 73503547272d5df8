import { create } from "zustand";
import { invoke } from "../shell";
import type { LeaderChatPoll, SourceExcerpt } from "../shell";

// The conversation lives in the chat view, which drops answers that arrive after it goes;
// the store only carries its calls, each answering or throwing the backend's own result.
export interface LeaderChatState {
  /** The conversation since `since`; unchanged items are left out. */
  snapshot(projectId: string, since: string): Promise<LeaderChatPoll>;
  send(projectId: string, text: string): Promise<null>;
  stop(projectId: string): Promise<null>;
  /** Starts the conversation over. */
  reset(projectId: string): Promise<null>;
  /** The lines around a file link of the conversation. */
  readSource(projectId: string, path: string, startLine: number): Promise<SourceExcerpt>;
}

export function createLeaderChatStore() {
  return create<LeaderChatState>()(() => ({
    snapshot: (projectId, since) => invoke("leader_chat_snapshot", { projectId, since }),
    send: (projectId, text) => invoke("leader_chat_send", { projectId, text }),
    stop: (projectId) => invoke("leader_chat_stop", { projectId }),
    reset: (projectId) => invoke("leader_chat_reset", { projectId }),
    readSource: (projectId, path, startLine) => invoke("project_read_source", { projectId, path, startLine }),
  }));
}

export type LeaderChatStore = ReturnType<typeof createLeaderChatStore>;
