import { create } from "zustand";
import { Channel, errorText, invoke, isInsideShell } from "../shell";
import type { ShellOption, TerminalEvent } from "../shell";
import { newId } from "../rules/ids";
import { TAB_LIMIT, exitLine, nextActiveTab, startFailureLine, tabTitle, terminalKey } from "../rules/terminal";
import { OutputAcks } from "../terminal/acks";
import { readTerminalEvent } from "../terminal/events";
import { EchoPriority, OutputFeed } from "../terminal/feed";
import { Utf8Tail } from "../terminal/utf8Tail";
import { createXterm } from "../terminal/emulator";
import type { Emulator, EmulatorPair, Fitter } from "../terminal/emulator";
import type { PreferencesStore } from "./preferencesStore";

export const TERMINALS_OUTSIDE_SHELL = "Terminals are available in the Linux desktop app.";
export const TAB_LIMIT_TEXT = "Close a terminal before opening another (maximum 12 tabs).";
export const NO_PROJECT_TEXT = "Select a project folder first.";
export const COPY_FAILED = "Clipboard is unavailable. Try Ctrl+C with text selected.";
export const PASTE_FAILED = "Clipboard access was denied. Use Ctrl+V to paste into the terminal.";

export type TabStatus = "starting" | "running" | "exited" | "failed";

export interface TerminalTab {
  id: string;
  projectId: string;
  agentId?: string;
  label?: string;
  title: string;
  shell: string;
  cwd: string;
  status: TabStatus;
  code: number | null;
}

export interface TerminalRuntime {
  term: Emulator;
  fit: Fitter;
  output: Channel<TerminalEvent>;
  opened: boolean;
  queue: Promise<void>;
  /** What the emulator has parsed, acknowledged to the backend. */
  acks: OutputAcks;
  /** Hands the output to the emulator, giving way to another terminal's echo. */
  feed: OutputFeed;
  /** The end of a character the last data event split, until the next one completes it. */
  tail: Utf8Tail;
  /** The size the backend's terminal has (or is asked for by the pending open). */
  sentSize: { cols: number; rows: number };
  /** Resolves once a pane has given the emulator its size. */
  sized: Promise<void>;
  /** Called by the pane after its first fit. */
  markSized(): void;
}

/** The longest an open waits for a shown pane to size the emulator. */
export const SIZE_WAIT_MS = 250;

export interface OpenOptions {
  projectId?: string;
  cwd?: string;
  agentId?: string;
  label?: string;
  loginProvider?: string;
}

export interface TerminalState {
  tabs: TerminalTab[];
  activeId: string | null;
  shells: ShellOption[];
  error: string;
  projectId: string | null;
  projectCwd: string;
  selectProject(projectId: string, cwd: string): void;
  initialize(): Promise<void>;
  open(shell?: string, options?: OpenOptions): Promise<string | undefined>;
  close(id: string): void;
  select(id: string): void;
  clear(): void;
  copy(): Promise<void>;
  paste(): Promise<void>;
  dismissError(): void;
}

export interface TerminalDeps {
  preferences: PreferencesStore;
  createEmulator?: (fontSize: number, scrollback: number) => EmulatorPair;
  clipboard?: () => Pick<Clipboard, "readText" | "writeText">;
}

export function createTerminalStore(deps: TerminalDeps) {
  const runtimes = new Map<string, TerminalRuntime>();
  // Tab id to the number of visible panes showing it.
  const shownPanes = new Map<string, number>();
  const makeEmulator = deps.createEmulator ?? createXterm;
  const echoes = new EchoPriority();
  const clipboard = deps.clipboard ?? (() => navigator.clipboard);
  let initializing: Promise<void> | null = null;

  const store = create<TerminalState>()((set, get) => {
    const tab = (id: string) => get().tabs.find((t) => t.id === id);
    const patchTab = (id: string, change: Partial<TerminalTab>) =>
      set({ tabs: get().tabs.map((t) => (t.id === id ? { ...t, ...change } : t)) });
    const live = (id: string) => {
      const status = tab(id)?.status;
      return runtimes.has(id) && (status === "starting" || status === "running");
    };

    // Input and resize of one tab reach the backend one at a time, in order.
    const enqueue = (id: string, send: () => Promise<unknown>) => {
      const runtime = runtimes.get(id);
      if (!runtime || !live(id)) return;
      runtime.queue = runtime.queue
        .then(async () => {
          if (live(id)) await send();
        })
        .catch((error: unknown) => set({ error: errorText(error) }));
    };

    const resize = (id: string) =>
      enqueue(id, async () => {
        const runtime = runtimes.get(id);
        if (!runtime) return;
        const { cols, rows } = runtime.term;
        if (cols === runtime.sentSize.cols && rows === runtime.sentSize.rows) return;
        runtime.sentSize = { cols, rows };
        await invoke("terminal_resize", { id, cols, rows });
      });

    const handleEvent = (id: string, message: unknown) => {
      const runtime = runtimes.get(id);
      const event = readTerminalEvent(message);
      if (!runtime || !event) return;
      if (event.type === "data") {
        // A character split across events waits for its end; its bytes are acknowledged with it.
        runtime.feed.push(runtime.tail.take(event.data));
        return;
      }
      patchTab(id, { status: "exited", code: event.code });
      runtime.term.options.disableStdin = true;
      runtime.feed.push(runtime.tail.flush());
      runtime.feed.pushText(exitLine(event.code));
    };

    const attach = (id: string, opened: Promise<void>): TerminalRuntime => {
      const { terminalFontSize, terminalScrollback } = deps.preferences.getState().preferences;
      const { term, fit } = makeEmulator(terminalFontSize, terminalScrollback);
      // The backend's messages are checked for their shape before they are read.
      const output = new Channel<unknown>((message) => handleEvent(id, message));
      // Acknowledgements bypass the input queue: a paused program must not wait behind a paste.
      const acks = new OutputAcks((bytes) => void invoke("terminal_ack", { id, bytes }).catch(() => {}));
      let markSized!: () => void;
      const sized = new Promise<void>((resolve) => (markSized = resolve));
      // Input typed before the backend answers waits for the terminal to exist.
      const runtime: TerminalRuntime = {
        term,
        fit,
        output,
        opened: false,
        queue: opened.catch(() => {}),
        acks,
        feed: new OutputFeed(term, acks, echoes),
        tail: new Utf8Tail(),
        sentSize: { cols: term.cols, rows: term.rows },
        sized,
        markSized,
      };
      runtimes.set(id, runtime);
      term.onData((data) => {
        runtime.feed.typed();
        enqueue(id, () => invoke("terminal_write", { id, data }));
      });
      term.onResize(() => resize(id));
      term.onTitleChange((title) => patchTab(id, { title: tabTitle(title, get().shells) }));
      term.attachCustomKeyEventHandler((event) => {
        const decision = terminalKey(event, term.hasSelection());
        if (decision.action) {
          event.preventDefault();
          void (decision.action === "copy" ? get().copy() : get().paste());
        }
        return decision.handled;
      });
      return runtime;
    };

    const dispose = (id: string) => {
      const runtime = runtimes.get(id);
      if (!runtime) return;
      runtimes.delete(id);
      runtime.acks.close();
      runtime.feed.close();
      runtime.output.close();
      runtime.term.dispose();
    };

    const run = async () => {
      if (!isInsideShell()) throw new Error(TERMINALS_OUTSIDE_SHELL);
      await invoke("terminal_reset");
      set({ shells: await invoke("terminal_shells") });
    };

    return {
      tabs: [],
      activeId: null,
      shells: [],
      error: "",
      projectId: null,
      projectCwd: "",

      selectProject(projectId, cwd) {
        if (projectId === get().projectId) return;
        const own = get().tabs.filter((t) => t.projectId === projectId);
        set({ projectId, projectCwd: cwd, activeId: own[own.length - 1]?.id ?? null, error: "" });
      },

      initialize() {
        initializing ??= run().catch((error: unknown) => {
          initializing = null;
          throw error;
        });
        return initializing;
      },

      async open(shell, options = {}) {
        const projectId = options.projectId ?? get().projectId;
        if (!projectId) {
          set({ error: NO_PROJECT_TEXT });
          return undefined;
        }
        if (get().tabs.length >= TAB_LIMIT) {
          set({ error: TAB_LIMIT_TEXT });
          return undefined;
        }
        const id = newId();
        const cwd = options.cwd ?? get().projectCwd;
        const record: TerminalTab = {
          id,
          projectId,
          title: "Terminal",
          shell: "Starting shell…",
          cwd,
          status: "starting",
          code: null,
        };
        if (options.agentId !== undefined) record.agentId = options.agentId;
        if (options.label !== undefined) record.label = options.label;
        set({
          tabs: [...get().tabs, record],
          activeId: projectId === get().projectId ? id : get().activeId,
          error: "",
        });

        let settle!: () => void;
        const opened = new Promise<void>((resolve) => (settle = resolve));
        try {
          await get().initialize();
          if (!tab(id)) return undefined;
          const runtime = attach(id, opened);
          // The panes showing this tab place and fit the emulator first, so the program starts
          // at the pane's size rather than 80x24.
          set({ tabs: [...get().tabs] });
          if (shownPanes.get(id)) {
            await Promise.race([runtime.sized, new Promise((r) => setTimeout(r, SIZE_WAIT_MS))]);
            if (!tab(id)) return undefined;
          }
          runtime.sentSize = { cols: runtime.term.cols, rows: runtime.term.rows };
          const answer = await invoke("terminal_open", {
            id,
            shell: shell ?? deps.preferences.getState().preferences.terminalShell,
            cwd,
            agentId: options.agentId ?? null,
            loginProvider: options.loginProvider ?? null,
            cols: runtime.sentSize.cols,
            rows: runtime.sentSize.rows,
            output: runtime.output,
          });
          if (!tab(id)) {
            void invoke("terminal_close", { id }).catch(() => {});
            return undefined;
          }
          const status = tab(id)!.status === "starting" ? "running" : tab(id)!.status;
          patchTab(id, { shell: answer.shell, cwd: answer.cwd, status });
          runtime.term.options.disableStdin = status !== "running";
          settle();
          if (runtime.opened) {
            runtime.fit.fit();
            resize(id);
          }
          return id;
        } catch (error) {
          const text = errorText(error);
          if (tab(id)) patchTab(id, { status: "failed", shell: "Failed to start" });
          const runtime = runtimes.get(id);
          if (runtime) {
            runtime.term.options.disableStdin = true;
            runtime.term.write(startFailureLine(text));
          }
          set({ error: text });
          return undefined;
        } finally {
          settle();
        }
      },

      close(id) {
        dispose(id);
        const tabs = get().tabs;
        const index = tabs.findIndex((t) => t.id === id);
        if (index >= 0) {
          const remaining = tabs.filter((t) => t.id !== id);
          const activeId = get().activeId === id ? nextActiveTab(remaining, index, get().projectId) : get().activeId;
          set({ tabs: remaining, activeId, error: "" });
        }
        invoke("terminal_close", { id }).catch((error: unknown) => set({ error: errorText(error) }));
      },

      select(id) {
        set({ activeId: id });
      },

      clear() {
        const id = get().activeId;
        if (id) runtimes.get(id)?.term.clear();
      },

      async copy() {
        const id = get().activeId;
        const selection = id ? runtimes.get(id)?.term.getSelection() ?? "" : "";
        if (selection === "") return;
        try {
          await clipboard().writeText(selection);
        } catch {
          set({ error: COPY_FAILED });
        }
      },

      async paste() {
        const id = get().activeId;
        if (!id || tab(id)?.status !== "running") return;
        try {
          const text = await clipboard().readText();
          runtimes.get(id)?.term.paste(text);
        } catch {
          set({ error: PASTE_FAILED });
        }
      },

      dismissError() {
        set({ error: "" });
      },
    };
  });

  deps.preferences.subscribe(({ preferences }) => {
    for (const runtime of runtimes.values()) {
      runtime.term.options.fontSize = preferences.terminalFontSize;
      runtime.term.options.scrollback = preferences.terminalScrollback;
      if (runtime.opened && (runtime.term.element?.clientWidth ?? 0) > 0) runtime.fit.fit();
    }
  });

  return Object.assign(store, {
    /** The emulator and channel of a tab, for the views that show it. */
    runtime: (id: string) => runtimes.get(id),
    /** A visible pane shows the tab until the answer is called. */
    showPane(id: string): () => void {
      shownPanes.set(id, (shownPanes.get(id) ?? 0) + 1);
      return () => {
        const left = (shownPanes.get(id) ?? 1) - 1;
        if (left > 0) shownPanes.set(id, left);
        else shownPanes.delete(id);
      };
    },
  });
}

export type TerminalStore = ReturnType<typeof createTerminalStore>;

export function hasLiveTab(tabs: readonly TerminalTab[], projectId: string): boolean {
  return tabs.some((t) => t.projectId === projectId && (t.status === "starting" || t.status === "running"));
}
