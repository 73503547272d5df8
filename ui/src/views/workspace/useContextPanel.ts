import { useState } from "react";
import { useStore } from "zustand";
import { preferencesStore } from "../../stores";
import type { ContextTab } from "./ContextPanel";
import type { WorkspaceView } from "./useWorkspaceView";

/** The context panel: shown by preference in the session view, elsewhere only once asked for. */
export function useContextPanel(view: WorkspaceView) {
  const visible = useStore(preferencesStore, (s) => s.preferences.contextVisible);
  const [tab, setTab] = useState<ContextTab>("context");
  const [touched, setTouched] = useState(false);
  const [changesCount, setChangesCount] = useState(0);
  const shown = visible && view !== "settings" && (view === "session" || touched);
  const setVisible = (value: boolean) => preferencesStore.getState().setPreference("contextVisible", value);

  return {
    shown,
    tab,
    setTab,
    changesCount,
    setChangesCount,
    /** Shows the panel on a tab. */
    open: (on: ContextTab) => {
      setVisible(true);
      setTab(on);
    },
    showChanges: () => {
      setTouched(true);
      setVisible(true);
      setTab("changes");
    },
    toggle: () => {
      setTouched(true);
      setVisible(!shown);
    },
    close: () => setVisible(false),
  };
}
