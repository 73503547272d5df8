// Records the backend answers, and the arguments of the commands the page calls.
import type { ChannelRef } from "./channel";
import type { Channel } from "./channel";


export interface Project {
  id: string;
  name: string;
  path: string;
}

export interface TeamSettings {
  leaderProvider: string;
  workerProvider: string;
  leaderModel: string;
  workerModel: string;
  yolo: boolean;
}

export type TaskStatus = "todo" | "in_progress" | "blocked" | "review" | "done" | "cancelled";
export type AgentStatus = "starting" | "running" | "exited" | "interrupted";
export type AgentRole = "leader" | "worker" | "solo";

export interface Task {
  id: string;
  title: string;
  description: string;
  scope: string;
  dependsOn: string[];
  status: TaskStatus | string;
  progress: string;
  summary: string;
  agentId: string | null;
}

export interface Agent {
  id: string;
  provider: string;
  model: string;
  role: AgentRole | string;
  status: AgentStatus | string;
  taskId: string | null;
  sessionId: string | null;
  terminalId: string | null;
  cwd: string;
  branch: string | null;
  code: number | null;
}

export interface TeamRequest {
  id: string;
  action: "request_worker" | "request_merge" | string;
  taskId: string;
  reason: string;
  status: "pending" | "approved" | "rejected" | string;
}

export interface Board {
  settings: TeamSettings;
  revision: number;
  goal: string;
  tasks: Task[];
  agents: Agent[];
  requests: TeamRequest[];
  events: string[];
}

export interface LaunchInput {
  projectId: string;
  provider: string;
  role: AgentRole | string;
  model?: string;
  taskId: string | null;
  sessionId: string | null;
  prompt: string;
}

export interface ModelOption {
  id: string;
  label: string;
}

export interface UsageWindow {
  usedPercent: number;
  resetsAt: string | null;
}

export interface CreditGrant {
  name: string;
  used: number;
  total: number;
  expiresAt: string | null;
  daysUntilExpiry: number | null;
}

export interface CreditUsage {
  used: number;
  limit: number | null;
  resetsAt: string | null;
  overagesEnabled: boolean;
  overageUsed: number | null;
  bonus: CreditGrant[];
  addOns: CreditGrant[];
}

export interface UsageSnapshot {
  signedIn: boolean;
  email: string | null;
  organization: string | null;
  plan: string | null;
  session: UsageWindow | null;
  weekly: UsageWindow | null;
  weeklyOpus: UsageWindow | null;
  credits?: CreditUsage | null;
  fetchedAt: number;
  error: string | null;
}

export interface KiroStatus {
  installed: boolean;
  signedIn: boolean;
  message: string;
  cliPath: string | null;
}

export interface ShellOption {
  id: string;
  label: string;
  path: string;
}

/** Data events reach the page with the output bytes as they are. */
export type TerminalEvent =
  | { type: "data"; data: Uint8Array }
  | { type: "exit"; code: number | null };

export interface TerminalOpened {
  id: string;
  shell: string;
  cwd: string;
}

export interface NoteRecord {
  key: string;
  content: string;
  updatedAt: number;
  author: "you" | "leader" | string;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "tool" | "warning" | "error" | "system" | string;
  text: string;
  provider: string;
}

export interface LeaderChatSnapshot {
  items: ChatMessage[];
  busy: boolean;
}

/** The answer when `since` is passed: "items" is left out while the revision is unchanged. */
export interface LeaderChatPoll {
  items?: ChatMessage[];
  busy: boolean;
  revision?: string;
}

export interface SourceExcerpt {
  path: string;
  startLine: number;
  endLine: number;
  totalLines: number;
  contentHash: string;
  truncated: boolean;
  text: string;
}

export interface ProjectChanges {
  branch: string;
  files: { status: string; path: string }[];
}

export interface IndexStatus {
  files: number;
  chunks: number;
  symbols: number;
  updatedAt: number;
  changedFiles: number;
  skippedFiles: number;
  watching: boolean;
  warning: string | null;
  error: string | null;
}

export interface UpdatesInfo {
  current: string;
  identifier: string;
  configured: boolean;
}

type None = Record<string, never>;
type ChannelArg = Channel<TerminalEvent> | ChannelRef;

/** Each command the page calls: its named arguments and its answer. */
export interface Commands {
  projects_list: { args: None; result: Project[] };
  project_pick: { args: None; result: Project | null };
  project_validate: { args: { projectId: string }; result: Project };
  project_remove: { args: { projectId: string }; result: null };
  project_memory: { args: { projectId: string }; result: NoteRecord[] };
  project_memory_save: { args: { projectId: string; key: string; content: string }; result: NoteRecord };
  project_memory_delete: { args: { projectId: string; key: string }; result: null };
  project_changes: { args: { projectId: string }; result: ProjectChanges };
  project_read_source: { args: { projectId: string; path: string; startLine: number }; result: SourceExcerpt };
  leader_chat_snapshot: { args: { projectId: string; since?: string }; result: LeaderChatPoll };
  leader_chat_send: { args: { projectId: string; text: string }; result: null };
  leader_chat_stop: { args: { projectId: string }; result: null };
  leader_chat_reset: { args: { projectId: string }; result: null };
  project_index_status: { args: { projectId: string; rebuild: boolean }; result: IndexStatus };
  updates_info: { args: None; result: UpdatesInfo };
  updates_prepare_install: { args: None; result: null };
  updates_cancel_install: { args: None; result: null };
  agent_availability: { args: None; result: Record<string, boolean> };
  agent_models: { args: { provider: string }; result: ModelOption[] };
  kiro_status: { args: None; result: KiroStatus };
  claude_usage: { args: { force: boolean }; result: UsageSnapshot };
  codex_usage: { args: { force: boolean }; result: UsageSnapshot };
  kiro_usage: { args: { force: boolean }; result: UsageSnapshot };
  terminal_shells: { args: None; result: ShellOption[] };
  terminal_open: {
    args: {
      id: string;
      shell: string;
      cwd: string;
      agentId: string | null;
      loginProvider: string | null;
      cols: number;
      rows: number;
      output: ChannelArg;
    };
    result: TerminalOpened;
  };
  terminal_write: { args: { id: string; data: string }; result: null };
  terminal_resize: { args: { id: string; cols: number; rows: number }; result: null };
  terminal_close: { args: { id: string }; result: null };
  terminal_reset: { args: None; result: null };
  /** The page's emulator parsed `bytes` more of the terminal's output. */
  terminal_ack: { args: { id: string; bytes: number }; result: null };
  team_snapshot: { args: { projectId: string }; result: Board };
  team_settings: { args: { projectId: string; leaderProvider: string; workerProvider: string }; result: null };
  team_models: { args: { projectId: string; leaderModel: string; workerModel: string }; result: null };
  team_goal: { args: { projectId: string; goal: string }; result: null };
  team_yolo: { args: { projectId: string; enabled: boolean }; result: null };
  team_create_task: {
    args: { projectId: string; title: string; description: string; scope: string };
    result: string;
  };
  team_message: { args: { projectId: string; agentId: string; message: string }; result: null };
  team_clear_activity: { args: { projectId: string }; result: null };
  team_prepare: { args: { input: LaunchInput }; result: Agent };
  team_stop: { args: { agentId: string }; result: null };
  team_diff: { args: { projectId: string; taskId: string }; result: string };
  team_resolve: { args: { projectId: string; requestId: string; approve: boolean }; result: null };
  team_auto_resolve: { args: { projectId: string; requestId: string }; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];
