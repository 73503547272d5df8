import { useEffect, useLayoutEffect, useState } from "react";
import { useStore } from "zustand";
import { ACTIONS, bindAction } from "../../actions/actions";
import { registerActions } from "../../actions/registry";
import { projectsStore, teamStore } from "../../stores";
import type { ProjectsState } from "../../stores/projectsStore";
import { ProjectHome } from "./ProjectHome";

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

const openProject = (s: ProjectsState) =>
  bindAction(ACTIONS.openProject, {
    run: () => void projectsStore.getState().pick(),
    enabled: !s.picking && s.removing === null,
  });

/** Ctrl+O and every "Open project folder", wherever the window is; followed without rendering the gate. */
function registerOpenProject(): () => void {
  let action = openProject(projectsStore.getState());
  const registration = registerActions([action]);
  const stop = projectsStore.subscribe((s) => {
    const next = openProject(s);
    if (next.enabled === action.enabled) return;
    action = next;
    registration.update([next]);
  });
  return () => {
    stop();
    registration.dispose();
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

  useLayoutEffect(registerOpenProject, []);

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
