import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { openProjectAction, projectsStore, teamStore } from "../../stores";
import { ProjectHome } from "./ProjectHome";
import { useActionKeys } from "../../actions/useActionKeys";

const YOLO_PAUSE_MS = 3000;

// The workspace and its views are parsed on first use, so the home paints without them; they
// are fetched once the home has had its first frames. No Suspense boundary waits for them:
// React holds a boundary's content back for a few hundred milliseconds after its fallback.
type Workspace = typeof import("../workspace/ProjectWorkspace").ProjectWorkspace;
let loadedWorkspace: Workspace | null = null;
const loadWorkspace = () =>
  import("../workspace/ProjectWorkspace").then((m) => {
    loadedWorkspace = m.ProjectWorkspace;
    return m.ProjectWorkspace;
  });
const PRELOAD_MS = 500;

/** Boards of every project once, then the YOLO projects' boards in passes 3 s apart. */
function startBoardRefreshes(): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const pause = () =>
    new Promise<void>((resolve) => {
      timer = setTimeout(resolve, YOLO_PAUSE_MS);
    });
  void (async () => {
    await projectsStore.getState().initialize();
    for (const project of projectsStore.getState().projects) {
      if (stopped) return;
      await teamStore.getState().refresh(project.id);
    }
    while (!stopped) {
      for (const project of projectsStore.getState().projects) {
        if (stopped) return;
        if (teamStore.getState().boards[project.id]?.settings.yolo) await teamStore.getState().refresh(project.id);
      }
      if (stopped) return;
      await pause();
    }
  })();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/** The root view's content: the active project's workspace, or the home. */
export function ProjectGate() {
  const active = useStore(projectsStore, (s) => s.active);

  useEffect(() => startBoardRefreshes(), []);
  useEffect(() => void teamStore.getState().refreshAgentAvailability(), []);
  useEffect(() => {
    const timer = setTimeout(() => void loadWorkspace(), PRELOAD_MS);
    return () => clearTimeout(timer);
  }, []);

  useActionKeys([openProjectAction]);

  // Set once the module has arrived, for a project opened before the preload was done.
  const [fetched, setFetched] = useState<Workspace | null>(null);
  const ProjectWorkspace = fetched ?? loadedWorkspace;
  useEffect(() => {
    if (!active || ProjectWorkspace) return;
    let current = true;
    void loadWorkspace().then((workspace) => current && setFetched(() => workspace));
    return () => {
      current = false;
    };
  }, [active, ProjectWorkspace]);

  if (!active) return <ProjectHome />;
  return ProjectWorkspace ? <ProjectWorkspace key={active.id} project={active} /> : null;
}
