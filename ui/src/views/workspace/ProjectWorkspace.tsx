import { HelpCircle, PanelLeft, PanelRight, Settings, SquareTerminal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { SessionDialog } from "../../components/SessionDialog";
import type { SessionDialogAction } from "../../components/SessionDialog";
import { workspaceMenuHandler } from "../../components/workspaceMenuHandler";
import type { WorkspaceOperations } from "../../components/workspaceMenuHandler";
import { toggleLabel } from "../../actions/actions";
import { useAction, useRegisterActions } from "../../actions/registry";
import { Frame } from "../../frame/Frame";
import { ProjectNavigation } from "../../frame/ProjectNavigation";
import { isLiveAgent } from "../../rules/team";
import type { ProviderName } from "../../rules/providers";
import type { Project } from "../../shell";
import { copySession, removeSession, sessionPrompt } from "../../storage/sessions";
import { layoutStore, preferencesStore, projectsStore, teamStore, terminalStore } from "../../stores";
import { EMPTY_BOARD } from "../../stores/teamStore";
import { AgentsPage } from "../agents/AgentsPage";
import { TeamLeaderPage } from "../leader/TeamLeaderPage";
import { SessionView } from "../session/SessionView";
import { SettingsPage } from "../settings/SettingsPage";
import { TerminalDock } from "../terminal/TerminalDock";
import { ContextPanel } from "./ContextPanel";
import { NoticeLine } from "./NoticeLine";
import { refreshUsage } from "./refreshUsage";
import { activeSession, addFirst, newSession, patchSession, saveTask, stopEach } from "./sessionsState";
import { useContextPanel } from "./useContextPanel";
import { useSessions } from "./useSessions";
import { useWorkspaceView } from "./useWorkspaceView";
import type { WorkspaceView } from "./useWorkspaceView";
import { WorkspaceStatusBar } from "./WorkspaceStatusBar";
import { WorkspaceToolbar } from "./WorkspaceToolbar";
import "./workspace.css";


const TEAM_REFRESH_MS = 3000;
export const HELP_TEXT =
  "Select a project folder, save a task in a session, and start its coding agent. Use Team leader to plan work and approve isolated workers and merges.";
export const GETTING_STARTED_TEXT =
  "Each project has its own saved sessions, task board and terminals. Save a task, then Start agent to work on it. Team leader plans tasks and requests workers; review their diffs before approving merges.";
const VIEW_NAMES: Record<WorkspaceView, string> = {
  session: "Session",
  agents: "Agents",
  leader: "Team leader",
  settings: "Settings",
};

function nextFrame(run: () => void) {
  requestAnimationFrame(run);
}

/** The active project in the frame: its navigation, the current view, the context panel and its status bar. */
export function ProjectWorkspace({ project }: { project: Project }) {
  const submitShortcut = useStore(preferencesStore, (s) => s.preferences.submitShortcut);
  const preferencesSaved = useStore(preferencesStore, (s) => s.persisted);
  const projectError = useStore(projectsStore, (s) => s.error);
  const teamError = useStore(teamStore, (s) => s.error);
  const busy = useStore(teamStore, (s) => s.busy);
  const board = useStore(teamStore, (s) => s.boards[project.id] ?? EMPTY_BOARD);

  const view = useWorkspaceView(project.id);
  const toggleSidebar = useAction("toggleSidebar");
  const toggleTerminal = useAction("toggleTerminal");
  const toggleContext = useAction("toggleContext");
  const settings = useAction("settings");
  const gettingStarted = useAction("gettingStarted");
  const contextShown = useStore(layoutStore, (s) => s.contextShown);
  const terminalVisible = useStore(layoutStore, (s) => s.terminalVisible);
  const sidebarVisible = useStore(layoutStore, (s) => s.sidebarVisible);
  const context = useContextPanel();
  const { sessions, setSessions, saved: sessionsSaved, updateSession } = useSessions(project.id);
  const [notice, setNotice] = useState("");
  const [dialog, setDialog] = useState<SessionDialogAction | null>(null);
  const composerRef = useRef<HTMLTextAreaElement>(null);
  const instructionsRef = useRef<HTMLTextAreaElement>(null);

  const session = activeSession(sessions);
  const sessionAgent = board.agents.filter((a) => a.sessionId === session.id).at(-1);
  const live = sessionAgent !== undefined && isLiveAgent(sessionAgent);
  const pendingRequests = board.requests.filter((r) => r.status === "pending").length;
  const runningAgents = board.agents.filter(isLiveAgent).length;

  useLayoutEffect(() => {
    terminalStore.getState().selectProject(project.id, project.path);
  }, [project.id, project.path]);

  useEffect(() => {
    void teamStore.getState().refresh(project.id);
    const timer = setInterval(() => void teamStore.getState().refresh(project.id), TEAM_REFRESH_MS);
    return () => clearInterval(timer);
  }, [project.id]);

  const setView = layoutStore.getState().setView;
  const focusComposer = () => {
    setView("session");
    nextFrame(() => composerRef.current?.focus());
  };
  const setProvider = (id: string, provider: ProviderName) =>
    updateSession(id, { provider, model: preferencesStore.getState().preferences.defaultModels[provider] });
  const startSession = (provider?: ProviderName, draft?: string) => {
    setSessions((state) => addFirst(state, newSession(preferencesStore.getState().preferences, provider, draft)));
    focusComposer();
  };
  const showInstructions = () => {
    setView("session");
    context.open("context");
    nextFrame(() => instructionsRef.current?.focus());
  };
  const runUsageRefresh = (provider?: ProviderName) => void refreshUsage(provider).then(setNotice);
  const dismiss = () => {
    setNotice("");
    projectsStore.getState().clearError();
    teamStore.getState().clearError();
  };

  // The workspace's own commands; the title bar, the context menus and the keys find them by id.
  useRegisterActions({
    newSession: { run: () => startSession() },
    settings: { run: () => setView("settings") },
    help: { run: () => setNotice(HELP_TEXT) },
    gettingStarted: { run: () => setNotice(GETTING_STARTED_TEXT) },
    focusComposer: { run: focusComposer },
    showAgents: { run: () => setView("agents") },
    showChanges: { run: context.showChanges },
    showInstructions: { run: showInstructions },
    refreshUsage: { run: () => runUsageRefresh() },
    clearNotice: { run: () => setNotice("") },
  });

  const operations = (): WorkspaceOperations => ({
    sessions: sessions.sessions,
    session,
    draft: session.draft ?? "",
    newSession: (options) => startSession(options.provider, options.draft),
    openSession: (id) => {
      setSessions((state) => ({ ...state, activeId: id }));
      setView("session");
    },
    renameSession: (s) => setDialog({ kind: "rename", session: s }),
    deleteSession: (s) => setDialog({ kind: "delete", session: s }),
    duplicateSession: (s) => {
      setSessions((state) => addFirst(state, copySession(s)));
      setView("session");
      setNotice("Session duplicated.");
    },
    setProvider,
    setMode: (id, mode) => updateSession(id, { mode }),
    setDraft: (text) => updateSession(session.id, { draft: text }),
    setInstructions: (text) => updateSession(session.id, { instructions: text }),
    refreshUsage: runUsageRefresh,
    useMessage: (text, asNewSession) => {
      if (asNewSession) startSession(session.provider, text);
      else {
        updateSession(session.id, { draft: text });
        focusComposer();
      }
    },
    notice: setNotice,
  });
  const latest = useRef(operations);
  latest.current = operations;
  const [onContextMenu] = useState(() => workspaceMenuHandler(() => latest.current()));

  const deleteSession = async (id: string) => {
    const team = teamStore.getState();
    team.clearError();
    const agents = (teamStore.getState().boards[project.id] ?? EMPTY_BOARD).agents;
    const error = await stopEach(
      agents.filter((a) => a.sessionId === id && isLiveAgent(a)),
      (agent) => teamStore.getState().stop(project.id, agent),
      () => teamStore.getState().error,
    );
    if (error !== "") {
      setNotice(error);
      return;
    }
    setSessions((state) => removeSession(state, id, preferencesStore.getState().preferences));
    setDialog(null);
    setNotice("Session deleted.");
  };

  const title = view === "session" ? session.title : VIEW_NAMES[view];
  const shownNotice = notice || projectError || (view === "session" ? teamError : "");

  return (
    <Frame
      onContextMenu={onContextMenu}
      titleBar={{
        title,
        projectName: project.name,
        onError: setNotice,
        buttons: (
          <>
            <button
              type="button"
              className="ws-icon-button"
              aria-label={toggleLabel(toggleSidebar)}
              title={toggleLabel(toggleSidebar)}
              onClick={toggleSidebar.run}
            >
              <PanelLeft size={15} aria-hidden="true" />
            </button>
            {view !== "settings" && (
              <>
                <button
                  type="button"
                  className="ws-icon-button"
                  aria-label={toggleTerminal.label}
                  title={toggleTerminal.label}
                  aria-pressed={toggleTerminal.shown}
                  onClick={toggleTerminal.run}
                >
                  <SquareTerminal size={15} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="ws-icon-button"
                  aria-label={toggleLabel(toggleContext)}
                  title={toggleLabel(toggleContext)}
                  onClick={toggleContext.run}
                >
                  <PanelRight size={15} aria-hidden="true" />
                </button>
              </>
            )}
          </>
        ),
      }}
      sidebar={
        sidebarVisible ? (
          <>
            <div className="ws-sidebar-top">
              <ProjectNavigation
                view={view}
                onNavigate={setView}
                pendingRequests={pendingRequests}
                runningAgents={runningAgents}
              />
            </div>
            <div className="ws-sidebar-foot">
              <p className="ws-runtime-line">
                <span className="ws-indicator is-live" aria-hidden="true" />
                <span>Local preview</span>
                <span className="ws-status-chip" data-tone="neutral">
                  Base
                </span>
              </p>
              <button type="button" className="ws-sidebar-link" onClick={gettingStarted.run}>
                <HelpCircle size={14} aria-hidden="true" />
                <span> {gettingStarted.label}</span>
              </button>
              <button
                type="button"
                className="ws-sidebar-link"
                aria-current={view === "settings" ? "page" : undefined}
                onClick={settings.run}
              >
                <Settings size={14} aria-hidden="true" />
                <span> {settings.label}</span>
              </button>
            </div>
          </>
        ) : undefined
      }
      main={
        <>
          <WorkspaceToolbar project={project} viewName={VIEW_NAMES[view]} />
          <NoticeLine text={shownNotice} onDismiss={dismiss} />
          <div className="ws-view">
            {view === "leader" && <TeamLeaderPage project={project} />}
            {view === "agents" && <AgentsPage project={project} />}
            {view === "settings" && (
              <SettingsPage project={project} onBack={() => setView("session")} onRefreshUsage={() => runUsageRefresh()} />
            )}
            {view === "session" && (
              <SessionView
                session={session}
                projectName={project.name}
                agent={sessionAgent}
                live={live}
                busy={busy}
                submitShortcut={submitShortcut}
                composerRef={composerRef}
                onDraft={(text) => updateSession(session.id, { draft: text })}
                onSaveTask={() => setSessions((state) => patchSession(state, session.id, saveTask(activeSession(state))))}
                onProvider={(provider) => setProvider(session.id, provider)}
                onModel={(model) => updateSession(session.id, { model })}
                onMode={(mode) => updateSession(session.id, { mode })}
                onShowContext={() => context.open("context")}
                onStart={() =>
                  void teamStore.getState().launch(project, {
                    role: "solo",
                    provider: session.provider,
                    model: session.model || "",
                    sessionId: session.id,
                    prompt: sessionPrompt(session),
                  })
                }
                onOpenAgent={() => sessionAgent && teamStore.getState().show(sessionAgent)}
                onStop={() => sessionAgent && void teamStore.getState().stop(project.id, sessionAgent)}
                onSuggestion={(prompt) => {
                  updateSession(session.id, { draft: prompt });
                  focusComposer();
                }}
              />
            )}
          </div>
          <TerminalDock visible={terminalVisible} />
        </>
      }
      panel={
        contextShown ? (
          <ContextPanel
            project={project}
            session={session}
            live={live}
            agentStatus={sessionAgent?.status}
            tab={context.tab}
            changesCount={context.changesCount}
            sessionsSaved={sessionsSaved}
            instructionsRef={instructionsRef}
            onTab={context.setTab}
            onClose={layoutStore.getState().hideContext}
            onInstructions={(text) => updateSession(session.id, { instructions: text })}
            onChangesCount={context.setChangesCount}
          />
        ) : undefined
      }
      statusBar={<WorkspaceStatusBar project={project} saved={sessionsSaved && preferencesSaved} />}
    >
      {dialog && (
        <SessionDialog
          action={dialog}
          onClose={() => setDialog(null)}
          onRename={(id, title) => {
            updateSession(id, { title });
            setDialog(null);
            setNotice("Session renamed.");
          }}
          onDelete={(id) => void deleteSession(id)}
        />
      )}
    </Frame>
  );
}
