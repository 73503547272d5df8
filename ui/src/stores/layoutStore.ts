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

    const actions = (s: Inputs): LayoutActions => ({
      toggleSidebar: bindAction(ACTIONS.toggleSidebar, {
        shown: s.sidebarVisible,
        run: () => setPreference("sidebarVisible", (v) => !v),
      }),
      toggleContext: bindAction(ACTIONS.toggleContext, {
        shown: isContextShown(s),
        run: () => {
          const shown = get().contextShown;
          update({ contextTouched: true });
          setPreference("contextVisible", !shown);
        },
      }),
      // The terminal is seen beside a workspace page, so showing or hiding it leaves the settings.
      toggleTerminal: bindAction(ACTIONS.toggleTerminal, {
        shown: s.terminalVisible,
        run: () => {
          setPreference("terminalVisible", (v) => !v);
          if (get().view === "settings") update({ view: "session" });
        },
      }),
      resetLayout: bindAction(ACTIONS.resetLayout, {
        run: () =>
          preferences.getState().update({ sidebarVisible: true, contextVisible: wideWindow(), terminalVisible: false }),
      }),
    });

    const derive = (s: Inputs) => ({
      contextShown: isContextShown(s),
      dockHeight: shownDockHeight(s.terminalHeight, s.windowHeight),
      dockMaxHeight: dockMaxHeight(s.windowHeight),
      actions: actions(s),
    });

    const update = (partial: Partial<Inputs>) => {
      const next = { ...get(), ...partial };
      set({ ...partial, ...derive(next) });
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
