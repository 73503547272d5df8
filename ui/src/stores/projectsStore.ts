import { create } from "zustand";
import { errorText, invoke, isInsideShell } from "../shell";
import type { Project } from "../shell";
import { LAST_PROJECT_KEY } from "../storage/keys";
import { readText, removeKey, writeText } from "../storage/local";

export const OUTSIDE_SHELL_PROJECTS = "Open the desktop app to select a local project folder.";
export const REMOVE_LIVE_TERMINAL =
  "Stop this project's agents and close its running terminal tabs before removing it from the sidebar.";

export interface ProjectsState {
  projects: Project[];
  active: Project | null;
  loading: boolean;
  picking: boolean;
  removing: string | null;
  error: string;
  initialize(): Promise<void>;
  pick(): Promise<void>;
  select(project: Project): Promise<void>;
  remove(project: Project): Promise<void>;
  clearError(): void;
}

export interface ProjectsDeps {
  /** Whether a terminal tab of the project is starting or running. */
  hasLiveTerminal(projectId: string): boolean;
}

export function createProjectsStore(deps: ProjectsDeps) {
  let request = 0;
  let initializing: Promise<void> | null = null;

  return create<ProjectsState>()((set, get) => {
    // Answers whether the run succeeded; a failed run is forgotten so a later call tries again.
    const run = async (): Promise<boolean> => {
      try {
        if (!isInsideShell()) throw new Error(OUTSIDE_SHELL_PROJECTS);
        const projects = await invoke("projects_list");
        set({ projects });
        const last = readText(LAST_PROJECT_KEY);
        const stored = projects.find((p) => p.id === last);
        if (stored) await get().select(stored);
        return true;
      } catch (error) {
        set({ error: errorText(error) });
        return false;
      } finally {
        set({ loading: false });
      }
    };

    return {
      projects: [],
      active: null,
      loading: true,
      picking: false,
      removing: null,
      error: "",

      initialize() {
        if (!initializing) {
          const current: Promise<void> = run().then((ok) => {
            if (!ok && initializing === current) initializing = null;
          });
          initializing = current;
        }
        return initializing;
      },

      async pick() {
        if (get().picking || get().removing) return;
        set({ picking: true, error: "" });
        const number = ++request;
        try {
          const project = await invoke("project_pick");
          if (project && number === request) {
            const known = get().projects.some((p) => p.id === project.id);
            set({ projects: known ? get().projects : [...get().projects, project], active: project });
            writeText(LAST_PROJECT_KEY, project.id);
          }
        } catch (error) {
          set({ error: errorText(error) });
        } finally {
          set({ picking: false });
        }
      },

      async select(project) {
        if (get().removing) return;
        const number = ++request;
        set({ error: "" });
        try {
          const validated = await invoke("project_validate", { projectId: project.id });
          if (number !== request) return;
          set({ active: validated });
          writeText(LAST_PROJECT_KEY, validated.id);
        } catch (error) {
          if (number === request) set({ error: errorText(error) });
        }
      },

      async remove(project) {
        if (get().removing || get().picking) return;
        if (deps.hasLiveTerminal(project.id)) {
          set({ error: REMOVE_LIVE_TERMINAL });
          return;
        }
        set({ removing: project.id, error: "" });
        ++request;
        try {
          await invoke("project_remove", { projectId: project.id });
          const wasActive = get().active?.id === project.id;
          set({
            projects: get().projects.filter((p) => p.id !== project.id),
            active: wasActive ? null : get().active,
          });
          if (wasActive || readText(LAST_PROJECT_KEY) === project.id) removeKey(LAST_PROJECT_KEY);
        } catch (error) {
          set({ error: errorText(error) });
        } finally {
          set({ removing: null });
        }
      },

      clearError() {
        set({ error: "" });
      },
    };
  });
}

export type ProjectsStore = ReturnType<typeof createProjectsStore>;
