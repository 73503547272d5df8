import { Crown, History, RefreshCw, Square, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useStore } from "zustand";
import { ModelPicker } from "../../components/ModelPicker";
import { Tabs, panelId, tabId } from "../../components/Tabs";
import { isLiveAgent } from "../../rules/team";
import { errorText } from "../../shell";
import type { Project } from "../../shell";
import { modelCatalogStore, teamStore } from "../../stores";
import { EMPTY_BOARD } from "../../stores/teamStore";
import { ActivitiesPanel } from "./ActivitiesPanel";
import { AgentStatus } from "./AgentButtons";
import { AgentsSection } from "./AgentsSection";
import { ApprovalsSection } from "./ApprovalsSection";
import { DiffView } from "./DiffView";
import type { OpenDiff } from "./DiffView";
import { GoalSection } from "./GoalSection";
import { LeaderChat } from "./LeaderChat";
import { MemoryPanel } from "./MemoryPanel";
import type { BoardContext } from "./pageTypes";
import { ProviderSelect } from "./ProviderSelect";
import { TaskBoard } from "./TaskBoard";
import { YoloSection } from "./YoloSection";
import "./TeamLeaderPage.css";

type BoardTab = "board" | "memory";
const BOARD_TABS = [
  { id: "board", label: "Board" },
  { id: "memory", label: "Project memory" },
] as const;
const TABS_ID = "ws-board";

// Both panels stay built, so the memory panel keeps polling while the board is shown.
function BoardPanel({ tab, selected, children }: { tab: BoardTab; selected: BoardTab; children: ReactNode }) {
  return (
    <div
      role="tabpanel"
      id={panelId(TABS_ID, tab)}
      aria-labelledby={tabId(TABS_ID, tab)}
      hidden={tab !== selected}
      className="ws-board-panel"
    >
      {children}
    </div>
  );
}

/** The project's default view: the leader conversation beside the team board and memory. */
export function TeamLeaderPage({ project }: { project: Project }) {
  const board = useStore(teamStore, (s) => s.boards[project.id] ?? EMPTY_BOARD);
  const storeBusy = useStore(teamStore, (s) => s.busy);
  const error = useStore(teamStore, (s) => s.error);
  const [pageBusy, setPageBusy] = useState(false);
  const [diff, setDiff] = useState<OpenDiff | null>(null);
  const [reviewed, setReviewed] = useState<string[]>([]);
  const [activitiesOpen, setActivitiesOpen] = useState(false);
  const [resetCounter, setResetCounter] = useState(0);
  const [tab, setTab] = useState<BoardTab>("board");
  const activitiesButton = useRef<HTMLButtonElement>(null);
  const activitiesWereOpen = useRef(false);

  const locked = storeBusy || pageBusy;
  const leader = [...board.agents].reverse().find((a) => a.role === "leader");
  const liveLeader = leader && isLiveAgent(leader) ? leader : undefined;
  const { settings } = board;
  const chatProvider = liveLeader?.provider ?? settings.leaderProvider;

  const pageAction = useCallback(
    async (command: () => Promise<unknown>): Promise<boolean> => {
      setPageBusy(true);
      teamStore.setState({ error: "" });
      let ok = true;
      try {
        await command();
      } catch (failure) {
        ok = false;
        teamStore.setState({ error: errorText(failure) });
      }
      await teamStore.getState().refresh(project.id);
      setPageBusy(false);
      return ok;
    },
    [project.id],
  );

  const openDiff = useCallback(
    (taskId: string) =>
      pageAction(async () => {
        const text = await teamStore.getState().diff(project.id, taskId);
        setDiff({ taskId, text });
      }),
    [pageAction, project.id],
  );

  useEffect(() => {
    if (activitiesWereOpen.current && !activitiesOpen) activitiesButton.current?.focus();
    activitiesWereOpen.current = activitiesOpen;
  }, [activitiesOpen]);

  const context: BoardContext = { project, board, locked, pageAction, openDiff };

  const providerPicker = (
    <>
      <ProviderSelect
        label="Leader coding agent"
        value={chatProvider}
        disabled={locked || liveLeader !== undefined}
        onChange={(leaderProvider) =>
          void pageAction(() => teamStore.getState().saveProviders(project.id, leaderProvider, settings.workerProvider))
        }
      />
      <ModelPicker
        provider={chatProvider}
        value={liveLeader?.model ?? settings.leaderModel}
        label="Leader model"
        disabled={locked || liveLeader !== undefined}
        catalog={modelCatalogStore}
        onChange={(leaderModel) =>
          void pageAction(() => teamStore.getState().saveModels(project.id, leaderModel, settings.workerModel))
        }
      />
    </>
  );

  return (
    <div className="ws-team-layout ws-leader-workspace">
      <header className="ws-page-head ws-leader-head">
        <h1>
          <Crown size={15} aria-hidden="true" /> Leader <span className="ws-muted">· {project.name}</span>
        </h1>
        <AgentStatus text={leader ? leader.status : "Not started"} live={liveLeader !== undefined} />
        <div className="ws-leader-head-actions">
          <button
            ref={activitiesButton}
            type="button"
            className="ws-button"
            aria-expanded={activitiesOpen}
            aria-controls="team-activities"
            onClick={() => setActivitiesOpen((o) => !o)}
          >
            <History size={12} aria-hidden="true" /> Activities
          </button>
          <button
            type="button"
            className="ws-button"
            disabled={locked}
            onClick={() => void teamStore.getState().refresh(project.id)}
          >
            <RefreshCw size={12} aria-hidden="true" /> Refresh
          </button>
          {liveLeader && (
            <button
              type="button"
              className="ws-button ws-button-danger"
              disabled={locked}
              onClick={() => void teamStore.getState().stop(project.id, liveLeader)}
            >
              <Square size={12} aria-hidden="true" /> Stop leader
            </button>
          )}
        </div>
      </header>

      {error !== "" && (
        <div role="alert" className="ws-error-row ws-team-error">
          <span className="selectable">{error}</span>
          <button
            type="button"
            className="ws-icon-button"
            aria-label="Dismiss team error"
            onClick={() => teamStore.setState({ error: "" })}
          >
            <X size={13} aria-hidden="true" />
          </button>
        </div>
      )}

      <div className="ws-leader-columns">
        <LeaderChat
          key={`${project.id}:${resetCounter}`}
          project={project}
          provider={chatProvider}
          providerPicker={providerPicker}
          disabled={locked}
        />
        <aside className="ws-board-column" aria-label="Project sidebar">
          <Tabs label="Project details" idPrefix={TABS_ID} tabs={BOARD_TABS} selected={tab} onSelect={setTab} className="ws-board-tabs" />
          <BoardPanel tab="board" selected={tab}>
            <YoloSection {...context} />
            <GoalSection {...context} />
            <ApprovalsSection {...context} reviewed={reviewed} onReviewed={(id) => setReviewed((r) => [...r, id])} />
            <TaskBoard {...context} />
            <AgentsSection {...context} />
            {diff && <DiffView diff={diff} onClose={() => setDiff(null)} />}
          </BoardPanel>
          <BoardPanel tab="memory" selected={tab}>
            <MemoryPanel projectId={project.id} onConversationReset={() => setResetCounter((n) => n + 1)} />
          </BoardPanel>
        </aside>
        {activitiesOpen && <ActivitiesPanel {...context} onClose={() => setActivitiesOpen(false)} />}
      </div>
    </div>
  );
}
