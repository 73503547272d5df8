import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { teamStore } from "../../stores";

export type WorkspaceView = "leader" | "session" | "agents" | "settings";

/** The workspace's current view; a request to show an agent of this project switches to "agents". */
export function useWorkspaceView(projectId: string) {
  const [view, setView] = useState<WorkspaceView>("leader");
  const agentNavigation = useStore(teamStore, (s) => s.agentNavigation);

  useEffect(() => {
    if (agentNavigation?.projectId !== projectId) return;
    setView("agents");
    teamStore.getState().consumeAgentNavigation();
  }, [agentNavigation, projectId]);

  return [view, setView] as const;
}
