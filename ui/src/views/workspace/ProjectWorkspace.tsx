import { useEffect, useLayoutEffect, useState } from "react";
import type { CSSProperties } from "react";
import { useStore } from "zustand";
import { TitleBar } from "../../components/TitleBar";
import type { Project } from "../../shell";
import { preferencesStore, projectsStore, teamStore, terminalStore } from "../../stores";
import { AgentsPage } from "../agents/AgentsPage";
import { ProjectNavigation } from "../home/ProjectNavigation";
import { useReducedMotion } from "../home/useReducedMotion";
import { TeamLeaderPage } from "../leader/TeamLeaderPage";
import { SettingsPage } from "../settings/SettingsPage";
import { TerminalDock } from "../terminal/TerminalDock";
import { StatusUsage } from "./StatusUsage";
import { VERSION } from "../../version";
import "../../styles/frame.css";
import "./workspace.css";

export type WorkspaceView = "leader" | "session" | "agents" | "settings";

const TEAM_REFRESH_MS = 3000;

/** The frame of one active project. */
export function ProjectWorkspace({ project }: { project: Project }) {
  const fontSize = useStore(preferencesStore, (s) => s.preferences.chromeFontSize);
  const sidebarVisible = useStore(preferencesStore, (s) => s.preferences.sidebarVisible);
  const terminalVisible = useStore(preferencesStore, (s) => s.preferences.terminalVisible);
  const [view, setView] = useState<WorkspaceView>("leader");
  const [notice, setNotice] = useState("");
  const projectError = useStore(projectsStore, (s) => s.error);
  useReducedMotion(true);

  useLayoutEffect(() => {
    terminalStore.getState().selectProject(project.id, project.path);
  }, [project.id, project.path]);

  useEffect(() => {
    void teamStore.getState().refresh(project.id);
    const timer = setInterval(() => void teamStore.getState().refresh(project.id), TEAM_REFRESH_MS);
    return () => clearInterval(timer);
  }, [project.id]);

  const title = view === "agents" ? "Agents" : view === "settings" ? "Settings" : view === "leader" ? "Team leader" : "New session";
  const shown = notice || projectError;

  return (
    <div className="agent-workspace" style={{ "--ws-chrome-font-size": `${fontSize}px` } as CSSProperties}>
      <TitleBar
        title={title}
        projectName={project.name}
        onOpenProject={() => void projectsStore.getState().pick()}
        onNewSession={() => setView("session")}
        onToggleTerminal={() => preferencesStore.getState().setPreference("terminalVisible", (v) => !v)}
        onSettings={() => setView("settings")}
        onHelp={() => setNotice("")}
        onError={setNotice}
      />
      <div className="ws-body">
        {sidebarVisible && (
          <aside className="ws-sidebar" aria-label="Workspace navigation">
            <ProjectNavigation view={view} onNavigate={setView} />
          </aside>
        )}
        <main className="ws-main">
          {shown !== "" && (
            <div className="ws-notice" role="status">
              <span className="ws-notice-text selectable">{shown}</span>
            </div>
          )}
          <div className="ws-view">
            {view === "leader" && <TeamLeaderPage project={project} />}
            {view === "agents" && <AgentsPage project={project} />}
            {view === "settings" && <SettingsPage project={project} onBack={() => setView("session")} />}
          </div>
          <TerminalDock visible={terminalVisible} />
        </main>
      </div>
      <footer className="ws-status-bar" data-workspace-zone="footer">
        <div className="ws-status-left">
          <span>{project.name}</span>
        </div>
        <div className="ws-status-right">
          <StatusUsage />
          <span className="ws-status-version">v{VERSION}</span>
        </div>
      </footer>
    </div>
  );
}
