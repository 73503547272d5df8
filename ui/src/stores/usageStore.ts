import { create } from "zustand";
import { invoke, isInsideShell } from "../shell";
import type { UsageSnapshot } from "../shell";
import { snapshotHasNumbers } from "../rules/usage";

export const USAGE_FAILED = "Usage check failed. Restart the desktop app and press Refresh.";
export const USAGE_OUTSIDE_SHELL = "Usage checks are available in the Linux desktop app.";
const FOCUS_STALE_MS = 60000;

export type UsageCommand = "claude_usage" | "codex_usage" | "kiro_usage";

export interface UsageSchedule {
  automatic: boolean;
  minutes: number;
  onFocus: boolean;
}

export interface UsageState {
  usage: UsageSnapshot | null;
  loading: boolean;
  error: string | null;
  refresh(force?: boolean): Promise<void>;
  /** Called by each mounted indicator; answers its release. */
  watch(): () => void;
  configure(settings: UsageSchedule): void;
}

function localSnapshot(): UsageSnapshot {
  return {
    signedIn: false,
    email: null,
    organization: null,
    plan: null,
    session: null,
    weekly: null,
    weeklyOpus: null,
    fetchedAt: Date.now(),
    error: USAGE_OUTSIDE_SHELL,
  };
}

/** Keeps the last numbers when a later reading only brings an error. */
export function mergeSnapshot(stored: UsageSnapshot | null, answer: UsageSnapshot): UsageSnapshot {
  if (answer.error && stored && snapshotHasNumbers(stored)) return { ...stored, error: answer.error };
  return answer;
}

export function createUsageStore(command: UsageCommand) {
  let schedule: UsageSchedule = { automatic: true, minutes: 5, onFocus: true };
  let watchers = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  let focusListener: (() => void) | null = null;

  return create<UsageState>()((set, get) => {
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
      if (focusListener) window.removeEventListener("focus", focusListener);
      focusListener = null;
    };

    const start = () => {
      stop();
      if (watchers === 0 || !schedule.automatic) return;
      timer = setInterval(() => void get().refresh(false), schedule.minutes * 60000);
      if (schedule.onFocus) {
        focusListener = () => {
          const { loading, usage } = get();
          if (!loading && (!usage || Date.now() - usage.fetchedAt >= FOCUS_STALE_MS)) void get().refresh(false);
        };
        window.addEventListener("focus", focusListener);
      }
    };

    return {
      usage: null,
      loading: false,
      error: null,

      async refresh(force = false) {
        if (get().loading) return;
        set({ loading: true, error: null });
        try {
          const answer = isInsideShell() ? await invoke(command, { force }) : localSnapshot();
          set({ usage: mergeSnapshot(get().usage, answer) });
        } catch {
          set({ error: USAGE_FAILED });
        } finally {
          set({ loading: false });
        }
      },

      watch() {
        watchers++;
        if (watchers === 1) {
          void get().refresh(false);
          start();
        }
        let released = false;
        return () => {
          if (released) return;
          released = true;
          watchers--;
          if (watchers === 0) stop();
        };
      },

      configure(settings) {
        const same =
          settings.automatic === schedule.automatic &&
          settings.minutes === schedule.minutes &&
          settings.onFocus === schedule.onFocus;
        if (same) return;
        const turnedOn = settings.automatic && !schedule.automatic;
        schedule = { ...settings };
        if (watchers === 0) return;
        start();
        if (turnedOn) void get().refresh(false);
      },
    };
  });
}

export type UsageStore = ReturnType<typeof createUsageStore>;
