import { useEffect } from "react";
import { useStore } from "zustand";
import { layoutStore, teamStore } from "../../stores";
import type { WorkspaceView } from "../../stores/layoutStore";

export type { WorkspaceView };

/** The workspace's current view; a request to show an agent of this project switches to "agents". */
export function useWorkspaceView(projectId: string) {
  const view = useStore(layoutStore, (s) => s.view);
  const agentNavigation = useStore(teamStore, (s) => s.agentNavigation);

  useEffect(() => {
    if (agentNavigation?.projectId !== projectId) return;
    layoutStore.getState().setView("agents");
    teamStore.getState().consumeAgentNavigation();
  }, [agentNavigation, projectId]);

  return view;
}
