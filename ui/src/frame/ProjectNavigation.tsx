import clsx from "clsx";
import { Bot, ChevronDown, ChevronRight, Folder, FolderOpen, FolderPlus, Users, X } from "lucide-react";
import { useState } from "react";
import { useStore } from "zustand";
import { ACTIONS } from "../actions/actions";
import { useAction } from "../actions/registry";
import { projectsStore } from "../stores";
import "./navigation.css";

export type NavigationView = "leader" | "agents" | "session" | "settings";

export interface ProjectNavigationProps {
  view?: NavigationView;
  onNavigate?: (view: "leader" | "agents") => void;
  pendingRequests?: number;
  runningAgents?: number;
}

/** The sidebar's project list, with the active project's views under it. */
export function ProjectNavigation({ view, onNavigate, pendingRequests = 0, runningAgents = 0 }: ProjectNavigationProps) {
  const projects = useStore(projectsStore, (s) => s.projects);
  const active = useStore(projectsStore, (s) => s.active);
  const picking = useStore(projectsStore, (s) => s.picking);
  const removing = useStore(projectsStore, (s) => s.removing);
  const [expanded, setExpanded] = useState(true);
  const store = projectsStore.getState;
  const blocked = picking || removing !== null;
  const openProject = useAction("openProject");
  const openLabel = ACTIONS.openProject.labels.button;

  return (
    <div className="ws-project-navigation">
      <div className="ws-nav-section">
        <span className="ws-nav-section-label">Projects</span>
        <button
          type="button"
          className="ws-icon-button"
          aria-label={openLabel}
          title={openLabel}
          disabled={openProject.enabled === false}
          onClick={openProject.run}
        >
          <FolderPlus size={14} aria-hidden="true" />
        </button>
      </div>
      {projects.length === 0 ? (
        <button type="button" className="ws-nav-empty" disabled={openProject.enabled === false} onClick={openProject.run}>
          <FolderPlus size={14} aria-hidden="true" />
          <span>{picking ? "Selecting folder…" : openLabel}</span>
        </button>
      ) : (
        <ul className="ws-nav-projects" aria-label="Projects">
          {projects.map((project) => {
            const isActive = active?.id === project.id;
            const open = isActive && expanded;
            return (
              <li key={project.id}>
                <div className={clsx("ws-nav-project-row", { "is-active": isActive })} aria-busy={removing === project.id}>
                  <button
                    type="button"
                    className="ws-nav-project"
                    aria-pressed={isActive}
                    aria-expanded={isActive ? open : undefined}
                    title={project.path}
                    disabled={removing !== null}
                    onClick={() => {
                      if (isActive) setExpanded(!expanded);
                      else {
                        setExpanded(true);
                        void store().select(project);
                      }
                    }}
                  >
                    {open ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
                    {isActive ? <FolderOpen size={14} aria-hidden="true" /> : <Folder size={14} aria-hidden="true" />}
                    <span className="ws-nav-project-name">{project.name}</span>
                  </button>
                  <button
                    type="button"
                    className="ws-icon-button ws-nav-remove"
                    aria-label={`Remove ${project.name} from sidebar`}
                    title="Remove from sidebar. Files and saved work are kept; reopen the folder to restore it."
                    disabled={blocked}
                    onClick={() => void store().remove(project)}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </div>
                {open && onNavigate && (
                  <nav className="ws-nav-views" aria-label={`${project.name} views`}>
                    <button
                      type="button"
                      className="ws-nav-view"
                      aria-pressed={view === "leader"}
                      aria-current={view === "leader" ? "page" : undefined}
                      onClick={() => onNavigate("leader")}
                    >
                      <Users size={14} aria-hidden="true" />
                      <span className="ws-nav-view-label">Team leader</span>
                      {pendingRequests > 0 && <> <span className="ws-count">{pendingRequests}</span></>}
                    </button>
                    <button
                      type="button"
                      className="ws-nav-view"
                      aria-pressed={view === "agents"}
                      aria-current={view === "agents" ? "page" : undefined}
                      onClick={() => onNavigate("agents")}
                    >
                      <Bot size={14} aria-hidden="true" />
                      <span className="ws-nav-view-label">Agents</span> <span className="ws-count">{runningAgents}</span>
                    </button>
                  </nav>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
