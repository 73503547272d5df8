import { FolderOpen, FolderPlus, Settings } from "lucide-react";
import { Suspense, lazy, useState } from "react";
import { useStore } from "zustand";
import { ACTIONS } from "../../actions/actions";
import { useAction, useRegisterActions } from "../../actions/registry";
import { Frame } from "../../frame/Frame";
import { ProjectNavigation } from "../../frame/ProjectNavigation";
import { StatusUsage } from "../../frame/StatusUsage";
import { claudeUsageStore, codexUsageStore, kiroUsageStore, projectsStore } from "../../stores";
import { VERSION } from "../../version";
import "./home.css";

const SettingsPage = lazy(() => import("../settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));

const HELP = "Open a folder, create sessions inside it, or start its team leader to plan and delegate work.";
const NO_TERMINAL = "Open a project folder before starting a terminal.";

function refreshAllUsage() {
  for (const store of [claudeUsageStore, codexUsageStore, kiroUsageStore]) void store.getState().refresh(true);
}

/** What the window shows while no project is active. */
export function ProjectHome() {
  const loading = useStore(projectsStore, (s) => s.loading);
  const picking = useStore(projectsStore, (s) => s.picking);
  const error = useStore(projectsStore, (s) => s.error);
  const [settings, setSettings] = useState(false);
  const [notice, setNotice] = useState("");
  const openProject = useAction("openProject");

  // What the title bar's commands and the keys do while no project is open.
  useRegisterActions({
    newSession: { run: openProject.run },
    toggleTerminal: { run: () => setNotice(NO_TERMINAL) },
    settings: { run: () => setSettings(true) },
    help: { run: () => setNotice(HELP) },
  });
  const settingsAction = useAction("settings");

  const shown = error !== "" ? error : notice;

  return (
    <Frame
      titleBar={{
        title: settings ? "Settings" : "Open a project",
        projectName: "Workspace",
        onError: setNotice,
        buttons: (
          <button
            type="button"
            className="ws-icon-button"
            aria-label={ACTIONS.openProject.labels.button}
            title={ACTIONS.openProject.labels.button}
            disabled={openProject.enabled === false}
            onClick={openProject.run}
          >
            <FolderPlus size={15} aria-hidden="true" />
          </button>
        ),
      }}
      sidebar={
        <>
          <ProjectNavigation />
          <div className="ws-sidebar-foot">
            <button
              type="button"
              className="ws-sidebar-link"
              aria-current={settings ? "page" : undefined}
              onClick={settingsAction.run}
            >
              <Settings size={14} aria-hidden="true" />
              <span> {settingsAction.label}</span>
            </button>
          </div>
        </>
      }
      main={
        <>
          {shown !== "" && (
            <div className="ws-notice" role="alert">
              <span className="ws-notice-text selectable">{shown}</span>
            </div>
          )}
          {settings ? (
            <Suspense fallback={null}>
              <SettingsPage onBack={() => setSettings(false)} onRefreshUsage={refreshAllUsage} />
            </Suspense>
          ) : (
            <section className="ws-home" aria-labelledby="ws-home-heading">
              <div className="ws-home-card">
                <span className="ws-home-icon" aria-hidden="true">
                  <FolderOpen size={22} />
                </span>
                <h1 id="ws-home-heading">{loading ? "Loading projects…" : "Open your project"}</h1>
                <p>
                  Select a local folder to start coding. Sessions, the team leader, tasks, and terminals stay with that
                  project.
                </p>
                <button type="button" className="ws-button ws-button-primary" disabled={loading || openProject.enabled === false} onClick={openProject.run}>
                  <FolderPlus size={14} aria-hidden="true" />
                  {picking ? "Selecting folder…" : ACTIONS.openProject.labels.button}
                </button>
                <p className="ws-home-note">Recent projects appear in the sidebar. Opening the same folder returns to its saved workspace.</p>
              </div>
            </section>
          )}
        </>
      }
      statusBar={
        <footer className="ws-status-bar">
          <div className="ws-status-left">
            <span>No project selected</span>
          </div>
          <div className="ws-status-right">
            <StatusUsage />
            <span className="ws-status-version">v{VERSION}</span>
          </div>
        </footer>
      }
    />
  );
}
