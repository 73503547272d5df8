import { useEffect, useRef } from "react";
import { actionForKey } from "./actions";
import type { Action } from "./actions";
import { fromOpenDialog } from "./keys";

export interface ActionKeyOptions {
  /** Leave keys already handled, or typed inside an open dialog, alone. */
  skipHandled?: boolean;
  /** Run for Escape, after the actions' keys. */
  onEscape?: () => void;
}

/** Runs the actions from their window keys; the actions are read at each key. */
export function useActionKeys(actions: readonly Action[], options: ActionKeyOptions = {}): void {
  const current = useRef({ actions, options });
  current.current = { actions, options };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { actions: now, options: opts } = current.current;
      if (opts.skipHandled && (event.defaultPrevented || fromOpenDialog(event))) return;
      const action = actionForKey(now, event);
      if (action) {
        event.preventDefault();
        action.run();
      } else if (event.key === "Escape") {
        opts.onEscape?.();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
