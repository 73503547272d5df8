import { isShortcut, isTerminalKey } from "./keys";
import type { KeyLike } from "./keys";

export type ActionId =
  | "openProject"
  | "newSession"
  | "toggleTerminal"
  | "hideTerminal"
  | "newTerminal"
  | "settings"
  | "help"
  | "gettingStarted"
  | "toggleSidebar"
  | "toggleContext"
  | "resetLayout"
  | "focusComposer"
  | "showAgents"
  | "showChanges"
  | "showInstructions"
  | "refreshUsage"
  | "clearNotice";

/** What a command is called and which key runs it, the same wherever it is offered. */
export interface ActionSpec {
  id: ActionId;
  label: string;
  /** A show/hide toggle's labels, one for each thing it can do. */
  show?: string;
  hide?: string;
  /** Names a particular place gives it. */
  labels?: Readonly<Record<string, string>>;
  /** The key hint as menus show it, e.g. "Ctrl+`"; the key that runs it unless `matches` says more. */
  key?: string;
  matches?: (event: KeyLike) => boolean;
  /** Its key keeps the page's default behaviour too. */
  keepsDefault?: boolean;
}

/** A command with its behaviour: menus, buttons and keys all call this one `run`. */
export interface Action extends ActionSpec {
  run: () => void;
  /** False greys it in menus and leaves its key alone. */
  enabled?: boolean;
  /** For a show/hide toggle: whether its part is shown now. */
  shown?: boolean;
}

export const ACTIONS = {
  openProject: {
    id: "openProject",
    label: "Open project folder…",
    labels: { button: "Open project folder" },
    key: "Ctrl+O",
  },
  newSession: { id: "newSession", label: "New session" },
  toggleTerminal: {
    id: "toggleTerminal",
    label: "Toggle terminal",
    show: "Show terminal",
    hide: "Hide terminal",
    key: "Ctrl+`",
    matches: isTerminalKey,
  },
  // The dock's own hide: only hides, wherever the window is (the key's toggle may change the view).
  hideTerminal: {
    id: "hideTerminal",
    label: "Hide terminal",
    labels: { panel: "Hide panel", dock: "Hide terminal (shells keep running)" },
  },
  newTerminal: { id: "newTerminal", label: "New terminal" },
  settings: { id: "settings", label: "Settings", key: "Ctrl+," },
  help: { id: "help", label: "Getting started" },
  // The sidebar's, which says more about the workspace than the title bar's help.
  gettingStarted: { id: "gettingStarted", label: "Getting started" },
  toggleSidebar: { id: "toggleSidebar", label: "Show sidebar", show: "Show sidebar", hide: "Hide sidebar" },
  toggleContext: {
    id: "toggleContext",
    label: "Show context panel",
    show: "Show context panel",
    hide: "Hide context panel",
  },
  resetLayout: { id: "resetLayout", label: "Reset workspace layout" },
  focusComposer: { id: "focusComposer", label: "Focus task input" },
  showAgents: { id: "showAgents", label: "View agents" },
  showChanges: { id: "showChanges", label: "View changes" },
  showInstructions: {
    id: "showInstructions",
    label: "Edit session instructions",
    labels: { general: "Session settings" },
  },
  refreshUsage: { id: "refreshUsage", label: "Refresh all usage limits" },
  clearNotice: {
    id: "clearNotice",
    label: "Clear notice",
    matches: (event) => event.key === "Escape" && !event.ctrlKey && !event.metaKey,
    keepsDefault: true,
  },
} satisfies Record<ActionId, ActionSpec>;

/** The command with what it does where it is bound. */
export function bindAction(spec: ActionSpec, behaviour: Pick<Action, "run" | "enabled" | "shown">): Action {
  return { ...spec, ...behaviour };
}

/** A toggle's label for what it would do now: "Hide sidebar" while the sidebar is shown. */
export function toggleLabel(action: Action): string {
  return (action.shown ? action.hide : action.show) ?? action.label;
}

/** The key as the settings' shortcut rows spell it: "Ctrl+`" reads "Ctrl + `". */
export function spacedKey(action: ActionSpec): string {
  return (action.key ?? "").split("+").join(" + ");
}

/** Whether the event is the command's key. */
export function isActionKey(spec: ActionSpec, event: KeyLike): boolean {
  if (spec.matches) return spec.matches(event);
  return spec.key !== undefined && isShortcut(event, spec.key);
}

/** The enabled action whose key the event is, if any. */
export function actionForKey(actions: readonly Action[], event: KeyLike): Action | undefined {
  return actions.find((action) => action.enabled !== false && isActionKey(action, event));
}

/** Whether the event is the key of any of the page's commands (what the terminal leaves to the page). */
export function isPageKey(event: KeyLike): boolean {
  return Object.values(ACTIONS).some((spec: ActionSpec) => isActionKey(spec, event));
}
