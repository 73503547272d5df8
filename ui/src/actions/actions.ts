import { isCommandKey, isSettingsKey, isTerminalKey } from "./keys";
import type { KeyLike } from "./keys";

export type ActionId = "openProject" | "newSession" | "toggleTerminal" | "settings";

/** One command of the window: its name, its key as menus show it, and the key test. */
export interface Action {
  id: ActionId;
  label: string;
  /** The key hint as menus show it, e.g. "Ctrl+`". */
  key?: string;
  matches?: (event: KeyLike) => boolean;
}

export const ACTIONS: Record<ActionId, Action> = {
  openProject: {
    id: "openProject",
    label: "Open project folder…",
    key: "Ctrl+O",
    matches: (event) => isCommandKey(event) && event.key.toLowerCase() === "o",
  },
  newSession: { id: "newSession", label: "New session" },
  toggleTerminal: { id: "toggleTerminal", label: "Toggle terminal", key: "Ctrl+`", matches: isTerminalKey },
  settings: { id: "settings", label: "Settings", key: "Ctrl+,", matches: isSettingsKey },
};

/** What a page does for an action; an action the page leaves out does nothing there. */
export interface ActionBinding {
  run: () => void;
  enabled?: boolean;
}

export type ActionBindings = Partial<Record<ActionId, ActionBinding>>;

/** The key as the settings' shortcut rows spell it: "Ctrl+`" reads "Ctrl + `". */
export function spacedKey(action: Action): string {
  return (action.key ?? "").split("+").join(" + ");
}

/** The enabled bound action whose key the event is, if any. */
export function actionForKey(bindings: ActionBindings, event: KeyLike): ActionBinding | undefined {
  for (const id of Object.keys(bindings) as ActionId[]) {
    const binding = bindings[id];
    if (binding && binding.enabled !== false && ACTIONS[id].matches?.(event)) return binding;
  }
  return undefined;
}
