import { create } from "zustand";
import { checkUpdate, errorText, invoke, isInsideShell, relaunch } from "../shell";
import type { DownloadEvent, Update } from "../shell";

export type UpdateStatus = "idle" | "checking" | "uptodate" | "available" | "downloading" | "installing" | "error";

export interface UpdateResult {
  current: string;
  latest?: string;
  available: boolean;
  notes?: string;
  publishedAt?: string;
  error?: string;
}

export interface UpdateProgress {
  received: number;
  total?: number;
}

export interface UpdateState {
  status: UpdateStatus;
  result?: UpdateResult;
  canInstall: boolean;
  progress?: UpdateProgress;
  error?: string;
  dialogOpen: boolean;
  /** Shows the dialog; checks at once from idle, uptodate and error. */
  open(): void;
  /** Hides the dialog; a running download or install goes on. */
  close(): void;
  check(): Promise<void>;
  install(): Promise<void>;
}

export const NOTES_LIMIT = 32000;
export const FIRST_AUTOMATIC_CHECK_MS = 8000;
export const AUTOMATIC_CHECK_EVERY_MS = 3600000;
export const FOCUS_CHECK_AFTER_MS = 600000;
const CHECK_TIMEOUT_MS = 15000;
const DOWNLOAD_TIMEOUT_MS = 300000;

export const OUTSIDE_SHELL_TEXT = "Open the Movane desktop app to check for and install updates.";
export const NOT_CONFIGURED_TEXT =
  "Updates are not configured in this build. Install a release build of Movane to enable updates.";
export const OTHER_APP_TEXT = "The update server returned a release for a different application. It was not installed.";

// First match wins.
const FAILURE_TEXTS: [RegExp, string][] = [
  [
    /updates_info.*not found|unknown command.*updates_info|plugin.*updater.*not found/i,
    "Restart the desktop app to load the updater, then check for updates again.",
  ],
  [
    /signature|verification|public key/i,
    "The update failed its signature check and was not installed. Check for updates again after a new release is published.",
  ],
  [
    /404|not found|status.*404/i,
    "No release is available at the update server yet. Try again after the first release is published.",
  ],
  [
    /network|fetch|dns|connect|timed? ?out|error sending request|unreachable/i,
    "Couldn't reach the update server. Check your internet connection and try again.",
  ],
];

/** The user-facing text of an update failure. */
export function updateFailureText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : errorText(failure ?? "");
  for (const [pattern, text] of FAILURE_TEXTS) if (pattern.test(message)) return text;
  return message || "The update could not be completed. Check again to retry.";
}

export function isBusy(status: UpdateStatus): boolean {
  return status === "checking" || status === "downloading" || status === "installing";
}

class Failure extends Error {}

export function createUpdateStore() {
  // The found update's shell resource; closed whenever it is replaced or given up.
  let handle: Update | undefined;
  const dropHandle = () => {
    const old = handle;
    handle = undefined;
    old?.close().catch(() => undefined);
  };

  return create<UpdateState>()((set, get) => ({
    status: "idle",
    canInstall: false,
    dialogOpen: false,

    open() {
      set({ dialogOpen: true });
      const { status } = get();
      if (status === "idle" || status === "uptodate" || status === "error") void get().check();
    },

    close() {
      set({ dialogOpen: false });
    },

    async check() {
      if (isBusy(get().status)) return;
      set({ status: "checking", error: undefined, canInstall: false, progress: undefined });
      dropHandle();
      let current = get().result?.current ?? "";
      let found: Update | null = null;
      try {
        if (!isInsideShell()) throw new Failure(OUTSIDE_SHELL_TEXT);
        const info = await invoke("updates_info");
        current = info.current;
        if (!info.configured) throw new Failure(NOT_CONFIGURED_TEXT);
        found = await checkUpdate({ timeout: CHECK_TIMEOUT_MS, headers: { "Cache-Control": "no-cache" } });
        if (!found) {
          set({ status: "uptodate", result: { current, available: false } });
          return;
        }
        if (found.rawJson?.appId !== info.identifier) throw new Failure(OTHER_APP_TEXT);
        handle = found;
        set({
          status: "available",
          canInstall: true,
          result: {
            current,
            latest: found.version,
            available: true,
            notes: found.body ? found.body.slice(0, NOTES_LIMIT) : undefined,
            publishedAt: found.date ?? undefined,
          },
        });
      } catch (failure) {
        found?.close().catch(() => undefined);
        const text = updateFailureText(failure);
        set({ status: "error", result: { current, available: false, error: text }, error: text });
      }
    },

    async install() {
      const update = handle;
      if (!update || !get().canInstall || isBusy(get().status)) return;
      set({ status: "downloading", error: undefined, progress: { received: 0 } });
      let prepared = false;
      try {
        let received = 0;
        let total: number | undefined;
        await update.download(
          (event: DownloadEvent) => {
            if (event.event === "Started") {
              const length = event.data.contentLength;
              total = length && length > 0 ? length : undefined;
              received = 0;
              set({ progress: { received, total } });
            } else if (event.event === "Progress") {
              received += event.data.chunkLength;
              set({ progress: { received, total } });
            }
          },
          { timeout: DOWNLOAD_TIMEOUT_MS },
        );
        set({ status: "installing" });
        prepared = true;
        await invoke("updates_prepare_install");
        await update.install();
        await relaunch();
      } catch (failure) {
        if (prepared) await invoke("updates_cancel_install").catch(() => undefined);
        if (handle === update) dropHandle();
        set({ status: "error", error: updateFailureText(failure), progress: undefined, canInstall: false });
      }
    },
  }));
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

/**
 * Runs the automatic checks while `autoCheck()` is on and the page is inside the shell; the
 * answer stops them. Manual checks do not move the recorded time.
 */
export function startAutomaticChecks(store: UpdateStore, autoCheck: () => boolean): () => void {
  if (!isInsideShell()) return () => undefined;
  let lastAutomatic: number | undefined;
  const runIfDue = () => {
    const { status, check } = store.getState();
    if (!autoCheck() || isBusy(status) || status === "available") return;
    lastAutomatic = Date.now();
    void check();
  };
  let every: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    runIfDue();
    every = setInterval(runIfDue, AUTOMATIC_CHECK_EVERY_MS);
  }, FIRST_AUTOMATIC_CHECK_MS);
  const onAttention = () => {
    if (document.visibilityState !== "visible") return;
    if (lastAutomatic !== undefined && Date.now() - lastAutomatic < FOCUS_CHECK_AFTER_MS) return;
    runIfDue();
  };
  window.addEventListener("focus", onAttention);
  document.addEventListener("visibilitychange", onAttention);
  return () => {
    clearTimeout(first);
    if (every !== undefined) clearInterval(every);
    window.removeEventListener("focus", onAttention);
    document.removeEventListener("visibilitychange", onAttention);
  };
}
