import { useState } from "react";
import { layoutStore } from "../../stores";
import type { ContextTab } from "./ContextPanel";

/** The context panel's own state: its tab and the changes count; whether it shows is the layout's. */
export function useContextPanel() {
  const [tab, setTab] = useState<ContextTab>("context");
  const [changesCount, setChangesCount] = useState(0);

  return {
    tab,
    setTab,
    changesCount,
    setChangesCount,
    /** Shows the panel on a tab. */
    open: (on: ContextTab) => {
      layoutStore.getState().openContext();
      setTab(on);
    },
    showChanges: () => {
      layoutStore.getState().showContext();
      setTab("changes");
    },
  };
}
