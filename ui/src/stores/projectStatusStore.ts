import { create } from "zustand";
import { errorText, invoke } from "../shell";
import type { IndexStatus, ProjectChanges } from "../shell";

const POLL_MS = 5000;

export interface ChangesState {
  changes: ProjectChanges | null;
  error: string;
  loading: boolean;
}

export interface IndexState {
  status: IndexStatus | null;
  error: string;
  loading: boolean;
}

export const NO_CHANGES: ChangesState = { changes: null, error: "", loading: false };
export const NO_INDEX: IndexState = { status: null, error: "", loading: true };

export interface ProjectStatusState {
  changes: Record<string, ChangesState>;
  index: Record<string, IndexState>;
  /** Forgets the project's changes and drops a read still under way, as a list that goes away does. */
  forgetChanges(projectId: string): void;
  /** Reads the git changes; answers the count to report, or null when there is none to report. */
  loadChanges(projectId: string, fromButton: boolean): Promise<number | null>;
  /** Reads the project index now and 5 s after each answer; the answer stops it and forgets the state. */
  watchIndex(projectId: string): () => void;
  /** Rebuilds the watched project index, then goes on reading it. */
  rebuildIndex(projectId: string): void;
}

/** The git changes and index state of each project, read from the backend on request. */
export function createProjectStatusStore() {
  // Only the latest read of a project may write its state.
  const changesReads = new Map<string, number>();
  const watchers = new Map<string, () => void>();
  return create<ProjectStatusState>()((set) => {
    const setChanges = (projectId: string, patch: Partial<ChangesState>) =>
      set((s) => ({ changes: { ...s.changes, [projectId]: { ...(s.changes[projectId] ?? NO_CHANGES), ...patch } } }));
    const setIndex = (projectId: string, patch: Partial<IndexState>) =>
      set((s) => ({ index: { ...s.index, [projectId]: { ...(s.index[projectId] ?? NO_INDEX), ...patch } } }));
    const stopWatch = (projectId: string) => {
      watchers.get(projectId)?.();
      watchers.delete(projectId);
    };
    // One reader per project: a new one (a rebuild) silences the one before.
    const watch = (projectId: string, rebuild: boolean) => {
      stopWatch(projectId);
      let stopped = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      watchers.set(projectId, () => {
        stopped = true;
        clearTimeout(timer);
      });
      const poll = async (again: boolean) => {
        try {
          const answer = await invoke("project_index_status", { projectId, rebuild: again });
          if (stopped) return;
          setIndex(projectId, { status: answer, error: answer.error ?? "", loading: false });
        } catch (failure) {
          if (stopped) return;
          setIndex(projectId, { error: errorText(failure), loading: false });
        }
        timer = setTimeout(() => void poll(false), POLL_MS);
      };
      void poll(rebuild);
    };
    return {
      changes: {},
      index: {},
      forgetChanges: (projectId) => {
        changesReads.set(projectId, (changesReads.get(projectId) ?? 0) + 1);
        set((s) => ({ changes: { ...s.changes, [projectId]: NO_CHANGES } }));
      },
      loadChanges: async (projectId, fromButton) => {
        const read = (changesReads.get(projectId) ?? 0) + 1;
        changesReads.set(projectId, read);
        const current = () => changesReads.get(projectId) === read;
        setChanges(projectId, { loading: true });
        try {
          const answer = await invoke("project_changes", { projectId });
          if (!current()) return null;
          setChanges(projectId, { changes: answer, error: "", loading: false });
          return answer.files.length;
        } catch (failure) {
          if (!current()) return null;
          setChanges(projectId, { error: errorText(failure), loading: false });
          return fromButton ? 0 : null;
        }
      },
      watchIndex: (projectId) => {
        watch(projectId, false);
        return () => {
          stopWatch(projectId);
          set((s) => ({ index: { ...s.index, [projectId]: NO_INDEX } }));
        };
      },
      rebuildIndex: (projectId) => {
        setIndex(projectId, { loading: true });
        watch(projectId, true);
      },
    };
  });
}
