import { create } from "zustand";
import { errorText, invoke } from "../shell";
import type { Agent, Board, LaunchInput, Project, TeamRequest } from "../shell";
import { chooseAutomaticRequest, emptyBoard, isLiveAgent, launchLabel } from "../rules/team";
import type { LayoutStore } from "./layoutStore";
import { shareBoard } from "./shareBoard";
import type { TerminalStore } from "./terminalStore";

export const TERMINAL_COULD_NOT_START = "Terminal could not start";
export const TERMINAL_ENDED =
  "This terminal ended when the app restarted. Start the agent again to continue from the saved task board.";

export const EMPTY_BOARD: Board = emptyBoard();

// Selectors of one project's board parts: with the snapshots shared, each answers the same object
// until that part changes, so a view reading agents is not rendered for a new activity line.
export const selectAgents = (projectId: string) => (s: TeamState) => (s.boards[projectId] ?? EMPTY_BOARD).agents;
export const selectTasks = (projectId: string) => (s: TeamState) => (s.boards[projectId] ?? EMPTY_BOARD).tasks;
export const selectFocusedAgent = (projectId: string) => (s: TeamState) => s.focusedAgents[projectId] ?? "";

export interface LaunchOptions {
  provider: string;
  role: string;
  model?: string;
  taskId?: string;
  sessionId?: string;
  prompt?: string;
}

export interface AgentNavigation {
  projectId: string;
  agentId: string;
}

export interface TeamState {
  automaticFailures: Record<string, string>;
  boards: Record<string, Board>;
  busy: boolean;
  error: string;
  available: Record<string, boolean>;
  agentNavigation: AgentNavigation | null;
  focusedAgents: Record<string, string>;
  refresh(projectId: string): Promise<void>;
  runAutomatic(projectId: string): Promise<void>;
  retryAutomatic(projectId: string, requestId: string): Promise<void>;
  launch(project: Project, options: LaunchOptions): Promise<void>;
  stop(projectId: string, agent: Agent): Promise<void>;
  resolve(project: Project, request: TeamRequest, approve: boolean, workerProvider: string): Promise<void>;
  show(agent: Agent): void;
  consumeAgentNavigation(): void;
  clearError(): void;
  /** Which agent programs are installed; after a failure the old answer stays. */
  refreshAgentAvailability(): Promise<void>;
  // Board edits: each throws the backend's refusal, for the page to show.
  saveProviders(projectId: string, leaderProvider: string, workerProvider: string): Promise<void>;
  saveModels(projectId: string, leaderModel: string, workerModel: string): Promise<void>;
  saveGoal(projectId: string, goal: string): Promise<void>;
  setYolo(projectId: string, enabled: boolean): Promise<void>;
  /** Answers the new task's id. */
  createTask(projectId: string, task: NewTask): Promise<string>;
  message(projectId: string, agentId: string, message: string): Promise<void>;
  clearActivity(projectId: string): Promise<void>;
  diff(projectId: string, taskId: string): Promise<string>;
}

export interface NewTask {
  title: string;
  description: string;
  scope: string;
}

export interface TeamDeps {
  terminals: TerminalStore;
  layout: LayoutStore;
  /** The update store's status; nothing runs by itself while it is "installing". */
  updateStatus(): string;
}

class Abort extends Error {}

export function createTeamStore(deps: TeamDeps) {
  const snapshots = new Map<string, Promise<void>>();
  const automatic = new Set<string>();

  return create<TeamState>()((set, get) => {
    const showAgent = (projectId: string, agentId: string) => {
      set({ agentNavigation: { projectId, agentId }, focusedAgents: { ...get().focusedAgents, [projectId]: agentId } });
      deps.layout.getState().setTerminalVisible(false);
    };

    const automaticStep = async (projectId: string, request: TeamRequest) => {
      const project = await invoke("project_validate", { projectId });
      let board = get().boards[projectId];
      if (!board?.settings.yolo) return;
      const task = board.tasks.find((t) => t.id === request.taskId);
      if (request.action === "request_merge" && task) {
        const worker = board.agents.find((a) => a.id === task.agentId);
        if (worker && isLiveAgent(worker)) {
          await get().stop(projectId, worker);
          if (get().error !== "") throw new Abort(get().error);
          set({ busy: true });
        }
        await invoke("team_diff", { projectId, taskId: request.taskId });
      }
      await invoke("team_auto_resolve", { projectId, requestId: request.id });
      board = get().boards[projectId] ?? board;
      if (request.action === "request_worker") {
        const running = board.agents.some((a) => a.taskId === request.taskId && isLiveAgent(a));
        if (running) return;
        set({ busy: false });
        await get().launch(project, { provider: board.settings.workerProvider, role: "worker", taskId: request.taskId });
        if (get().error !== "") throw new Abort(get().error);
      }
    };

    return {
      automaticFailures: {},
      boards: {},
      busy: false,
      error: "",
      available: {},
      agentNavigation: null,
      focusedAgents: {},

      async refreshAgentAvailability() {
        try {
          set({ available: await invoke("agent_availability") });
        } catch {
          // nothing is shown: the pickers keep what they knew
        }
      },

      refresh(projectId) {
        const pending = snapshots.get(projectId);
        if (pending) return pending;
        const request = (async () => {
          try {
            const board = shareBoard(get().boards[projectId], await invoke("team_snapshot", { projectId }));
            if (board !== get().boards[projectId]) set({ boards: { ...get().boards, [projectId]: board } });
            void get().runAutomatic(projectId);
          } catch (error) {
            set({ error: errorText(error) });
          } finally {
            snapshots.delete(projectId);
          }
        })();
        snapshots.set(projectId, request);
        return request;
      },

      async runAutomatic(projectId) {
        if (deps.updateStatus() === "installing" || get().busy || automatic.size > 0) return;
        const board = get().boards[projectId];
        if (!board) return;
        const choice = chooseAutomaticRequest(board, get().automaticFailures);
        if (!choice) return;
        automatic.add(projectId);
        set({ busy: true, error: "" });
        try {
          await automaticStep(projectId, choice.request);
        } catch (error) {
          const text = error instanceof Abort ? error.message : errorText(error);
          set({ error: text, automaticFailures: { ...get().automaticFailures, [choice.request.id]: text } });
        } finally {
          set({ busy: false });
          await get().refresh(projectId);
          automatic.delete(projectId);
        }
      },

      async retryAutomatic(projectId, requestId) {
        const { [requestId]: _dropped, ...rest } = get().automaticFailures;
        set({ automaticFailures: rest, error: "" });
        await get().refresh(projectId);
      },

      async launch(project, options) {
        if (get().busy) return;
        set({ busy: true, error: "" });
        let agent: Agent | null = null;
        let stopped = false;
        try {
          await deps.terminals.getState().initialize();
          const input: LaunchInput = {
            projectId: project.id,
            provider: options.provider,
            role: options.role,
            ...(options.model !== undefined ? { model: options.model } : {}),
            taskId: options.taskId ?? null,
            sessionId: options.sessionId ?? null,
            prompt: options.prompt ?? "",
          };
          agent = await invoke("team_prepare", { input });
          const tab = await deps.terminals.getState().open(undefined, {
            projectId: project.id,
            cwd: agent.cwd,
            agentId: agent.id,
            label: launchLabel(options.taskId, options.provider, agent.model),
          });
          if (tab === undefined) {
            stopped = true;
            await invoke("team_stop", { agentId: agent.id }).catch(() => {});
            throw new Abort(deps.terminals.getState().error || TERMINAL_COULD_NOT_START);
          }
        } catch (error) {
          // A prepared launch whose terminal never ran must not stay in the backend.
          if (agent && !stopped) void invoke("team_stop", { agentId: agent.id }).catch(() => {});
          set({ error: error instanceof Abort ? error.message : errorText(error) });
          agent = null;
        }
        await get().refresh(project.id);
        set({ busy: false });
        if (agent) showAgent(project.id, agent.id);
      },

      async stop(projectId, agent) {
        set({ busy: true, error: "" });
        try {
          await invoke("team_stop", { agentId: agent.id });
          if (agent.terminalId) deps.terminals.getState().close(agent.terminalId);
        } catch (error) {
          set({ error: errorText(error) });
        } finally {
          set({ busy: false });
          await get().refresh(projectId);
        }
      },

      async resolve(project, request, approve, workerProvider) {
        set({ busy: true, error: "" });
        try {
          await invoke("team_resolve", { projectId: project.id, requestId: request.id, approve });
          set({ busy: false });
          if (approve && request.action === "request_worker") {
            await get().launch(project, { provider: workerProvider, role: "worker", taskId: request.taskId });
          }
        } catch (error) {
          set({ error: errorText(error) });
        } finally {
          set({ busy: false });
          await get().refresh(project.id);
        }
      },

      show(agent) {
        const tab = deps.terminals
          .getState()
          .tabs.find((t) => t.id === agent.terminalId && t.agentId === agent.id);
        if (!tab) {
          set({ error: TERMINAL_ENDED });
          return;
        }
        set({ error: "" });
        showAgent(tab.projectId, agent.id);
      },

      consumeAgentNavigation() {
        set({ agentNavigation: null });
      },

      clearError() {
        set({ error: "" });
      },

      async saveProviders(projectId, leaderProvider, workerProvider) {
        await invoke("team_settings", { projectId, leaderProvider, workerProvider });
      },

      async saveModels(projectId, leaderModel, workerModel) {
        await invoke("team_models", { projectId, leaderModel, workerModel });
      },

      async saveGoal(projectId, goal) {
        await invoke("team_goal", { projectId, goal });
      },

      async setYolo(projectId, enabled) {
        await invoke("team_yolo", { projectId, enabled });
      },

      createTask(projectId, task) {
        return invoke("team_create_task", { projectId, ...task });
      },

      async message(projectId, agentId, message) {
        await invoke("team_message", { projectId, agentId, message });
      },

      async clearActivity(projectId) {
        await invoke("team_clear_activity", { projectId });
      },

      diff(projectId, taskId) {
        return invoke("team_diff", { projectId, taskId });
      },
    };
  });
}

export type TeamStore = ReturnType<typeof createTeamStore>;
