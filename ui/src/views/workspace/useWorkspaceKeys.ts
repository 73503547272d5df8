import { useEffect, useRef } from "react";
import { fromOpenDialog, isSettingsKey, isTerminalKey } from "./keys";

export interface WorkspaceKeys {
  settings: () => void;
  terminal: () => void;
  escape: () => void;
}

/** The workspace's window keys: Ctrl+, settings, Ctrl+` terminal, Escape clears the notice. */
export function useWorkspaceKeys(handlers: WorkspaceKeys): void {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || fromOpenDialog(event)) return;
      if (isSettingsKey(event)) {
        event.preventDefault();
        current.current.settings();
      } else if (isTerminalKey(event)) {
        event.preventDefault();
        current.current.terminal();
      } else if (event.key === "Escape") {
        current.current.escape();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
