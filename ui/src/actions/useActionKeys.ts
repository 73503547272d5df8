import { useEffect, useRef } from "react";
import { actionForKey } from "./actions";
import type { ActionBindings } from "./actions";
import { fromOpenDialog } from "./keys";

export interface ActionKeyOptions {
  /** Leave keys already handled, or typed inside an open dialog, alone. */
  skipHandled?: boolean;
  /** Run for Escape, after the actions' keys. */
  onEscape?: () => void;
}

/** Runs the bound actions from their window keys; bindings are read at each key. */
export function useActionKeys(bindings: ActionBindings, options: ActionKeyOptions = {}): void {
  const current = useRef({ bindings, options });
  current.current = { bindings, options };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { bindings: now, options: opts } = current.current;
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
