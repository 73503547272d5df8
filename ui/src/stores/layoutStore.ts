import { create } from "zustand";
import { ACTIONS, bindAction } from "../actions/actions";
import type { Action } from "../actions/actions";
import { DOCK_KEY_STEP, clampDockHeight, dockMaxHeight, shownDockHeight } from "../rules/layout";
import type { PreferencesStore } from "./preferencesStore";

export type WorkspaceView = "leader" | "session" | "agents" | "settings";

/** The layout's own commands, with what they show now. */
export interface LayoutActions {
  toggleSidebar: Action;
  toggleContext: Action;
  toggleTerminal: Action;
  hideTerminal: Action;
  resetLayout: Action;
}

export interface LayoutState {
  // The preferences that say what is shown, as stored.
  sidebarVisible: boolean;
  contextVisible: boolean;
  terminalVisible: boolean;
  terminalHeight: number;
  /** The workspace's view and whether the context panel was asked for in it (frame state). */
  view: WorkspaceView;
  contextTouched: boolean;
  windowHeight: number;

  // Decided here from the above.
  contextShown: boolean;
  /** The dock's height as shown, and the separator's highest value. */
  dockHeight: number;
  dockMaxHeight: number;
  actions: LayoutActions;

  setView(view: WorkspaceView): void;
  /** A new workspace frame: the leader page, the context panel not yet asked for. */
  resetFrame(): void;
  /** Shows the context panel without counting as asking for it on the leader and agents pages. */
  openContext(): void;
  /** Shows the context panel, asked for. */
  showContext(): void;
  hideContext(): void;
  setTerminalVisible(visible: boolean): void;
  /** Stores the dock height the user chose, within the dock's limits. */
  setTerminalHeight(height: number): void;
  /** The height the dock would show for a height asked for (while its separator is dragged). */
  shownHeightFor(height: number): number;
  /** One separator key step up (1) or down (-1). */
  stepTerminalHeight(direction: 1 | -1): void;
  setWindowHeight(height: number): void;
}

type Inputs = Pick<
  LayoutState,
  "sidebarVisible" | "contextVisible" | "terminalVisible" | "terminalHeight" | "view" | "contextTouched" | "windowHeight"
>;

export interface LayoutDeps {
  preferences: PreferencesStore;
  /** Whether the window is wide enough for the context panel at a layout reset. */
  wideWindow?: () => boolean;
}

const wideByMedia = () => window.matchMedia("(min-width: 1000px)").matches;

export function isContextShown(s: Inputs): boolean {
  return s.contextVisible && s.view !== "settings" && (s.view === "session" || s.contextTouched);
}

export function createLayoutStore(deps: LayoutDeps) {
  const preferences = deps.preferences;
  const wideWindow = deps.wideWindow ?? wideByMedia;
  const fromPreferences = () => {
    const p = preferences.getState().preferences;
    return {
      sidebarVisible: p.sidebarVisible,
      contextVisible: p.contextVisible,
      terminalVisible: p.terminalVisible,
      terminalHeight: p.terminalHeight,
    };
  };

  return create<LayoutState>()((set, get) => {
    const setPreference = preferences.getState().setPreference;

    const runs = {
      toggleSidebar: () => setPreference("sidebarVisible", (v) => !v),
      toggleContext: () => {
        const shown = get().contextShown;
        update({ contextTouched: true });
        setPreference("contextVisible", !shown);
      },
      // The key and the items that stand for it: the terminal is seen beside a workspace page, so
      // showing or hiding it from the settings goes to the session view.
      toggleTerminal: () => {
        setPreference("terminalVisible", (v) => !v);
        if (get().view === "settings") update({ view: "session" });
      },
      hideTerminal: () => setPreference("terminalVisible", false),
      resetLayout: () =>
        preferences.getState().update({ sidebarVisible: true, contextVisible: wideWindow(), terminalVisible: false }),
    };
    const shownBy = (s: Inputs) => ({
      toggleSidebar: s.sidebarVisible,
      toggleContext: isContextShown(s),
      toggleTerminal: s.terminalVisible,
    });

    // An action is rebuilt only when what it shows changes, so that its readers do not render
    // again for every window resize.
    const actions = (s: Inputs, before?: LayoutActions): LayoutActions => {
      const shown = shownBy(s);
      const keep = (id: keyof typeof shown) =>
        before && before[id].shown === shown[id] ? before[id] : bindAction(ACTIONS[id], { shown: shown[id], run: runs[id] });
      return {
        toggleSidebar: keep("toggleSidebar"),
        toggleContext: keep("toggleContext"),
        toggleTerminal: keep("toggleTerminal"),
        hideTerminal: before?.hideTerminal ?? bindAction(ACTIONS.hideTerminal, { run: runs.hideTerminal }),
        resetLayout: before?.resetLayout ?? bindAction(ACTIONS.resetLayout, { run: runs.resetLayout }),
      };
    };

    const derive = (s: Inputs, before?: LayoutActions) => {
      const next = actions(s, before);
      const same = before !== undefined && (Object.keys(next) as (keyof LayoutActions)[]).every((k) => next[k] === before[k]);
      return {
        contextShown: isContextShown(s),
        dockHeight: shownDockHeight(s.terminalHeight, s.windowHeight),
        dockMaxHeight: dockMaxHeight(s.windowHeight),
        actions: same ? before : next,
      };
    };

    const update = (partial: Partial<Inputs>) => {
      const now = get();
      const next = { ...now, ...partial };
      set({ ...partial, ...derive(next, now.actions) });
    };

    // Written by the settings page too: the shown parts follow the stored values.
    preferences.subscribe((now, before) => {
      const p = now.preferences;
      const b = before.preferences;
      if (
        p.sidebarVisible !== b.sidebarVisible ||
        p.contextVisible !== b.contextVisible ||
        p.terminalVisible !== b.terminalVisible ||
        p.terminalHeight !== b.terminalHeight
      )
        update(fromPreferences());
    });

    const initial: Inputs = {
      ...fromPreferences(),
      view: "leader",
      contextTouched: false,
      windowHeight: typeof window === "undefined" ? 0 : window.innerHeight,
    };

    return {
      ...initial,
      ...derive(initial),
      setView: (view) => update({ view }),
      resetFrame: () => update({ view: "leader", contextTouched: false }),
      openContext: () => setPreference("contextVisible", true),
      showContext: () => {
        update({ contextTouched: true });
        setPreference("contextVisible", true);
      },
      hideContext: () => setPreference("contextVisible", false),
      setTerminalVisible: (visible) => setPreference("terminalVisible", visible),
      setTerminalHeight: (height) => setPreference("terminalHeight", clampDockHeight(height, get().windowHeight)),
      shownHeightFor: (height) => shownDockHeight(height, get().windowHeight),
      // Upwards from the height asked for, downwards from the one shown, so that each step is seen
      // whenever the room allows it.
      stepTerminalHeight: (direction) => {
        const s = get();
        const from = direction > 0 ? s.terminalHeight : Math.min(s.terminalHeight, s.dockHeight);
        s.setTerminalHeight(from + direction * DOCK_KEY_STEP);
      },
      setWindowHeight: (windowHeight) => {
        if (windowHeight !== get().windowHeight) update({ windowHeight });
      },
    };
  });
}

export type LayoutStore = ReturnType<typeof createLayoutStore>;
