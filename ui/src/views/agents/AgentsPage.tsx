import { Bot, Plus, RefreshCw, X } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { Tabs } from "../../components/Tabs";
import { isLiveAgent } from "../../rules/team";
import { errorText } from "../../shell";
import type { Agent, Project } from "../../shell";
import { teamStore, terminalStore } from "../../stores";
import { EMPTY_BOARD, selectAgents, selectFocusedAgent, selectTasks } from "../../stores/teamStore";
import { AGENT_TABS_ID, AgentPane } from "./AgentPane";
import { eligibleTasks, focusedAgent, isPaneVisible, paneTitle, shownAgents, taskOf } from "./agentsRules";
import { NewWorkerForm } from "./NewWorkerForm";
import type { WorkerFields } from "./NewWorkerForm";
import { useHiddenPaneSizes } from "./useHiddenPaneSizes";
import "./agents.css";

type Layout = "grid" | "tabs";

interface OpenDiff {
  taskId: string;
  text: string;
}

/**
 * Every terminal agent of the project with its live terminal, task and controls. Twelve panes may
 * stream at once: the page reads only the board's agents and tasks, and each pane is rendered
 * again only when its own agent, task or visibility changes.
 */
export const AgentsPage = memo(function AgentsPage({ project }: { project: Project }) {
  const agents = useStore(teamStore, selectAgents(project.id));
  const tasks = useStore(teamStore, selectTasks(project.id));
  const storeBusy = useStore(teamStore, (s) => s.busy);
  const error = useStore(teamStore, (s) => s.error);
  const available = useStore(teamStore, (s) => s.available);
  const focusedId = useStore(teamStore, selectFocusedAgent(project.id));

  const [layout, setLayout] = useState<Layout>("grid");
  const [maximized, setMaximized] = useState("");
  const [formOpen, setFormOpen] = useState(false);
  const [fields, setFields] = useState<WorkerFields>(() => {
    const { settings } = teamStore.getState().boards[project.id] ?? EMPTY_BOARD;
    return {
      provider: settings.workerProvider,
      model: settings.workerModel ?? "",
      task: "",
      title: "",
      brief: "",
      scope: "",
    };
  });
  const [pageBusy, setPageBusy] = useState(false);
  const [diff, setDiff] = useState<OpenDiff | null>(null);
  const diffSection = useRef<HTMLElement>(null);

  const locked = storeBusy || pageBusy;
  const shown = useMemo(() => shownAgents({ agents }), [agents]);
  const newestFirst = useMemo(() => [...shown].reverse(), [shown]);
  const focused = focusedAgent(shown, focusedId);
  const running = shown.filter(isLiveAgent).length;
  const focusedTerminal = shown.find((a) => a.id === focusedId)?.terminalId ?? null;

  const pageAction = useCallback(
    async (run: () => Promise<void>) => {
      setPageBusy(true);
      teamStore.getState().clearError();
      try {
        await run();
      } catch (e) {
        teamStore.setState({ error: errorText(e) });
      }
      setPageBusy(false);
      await teamStore.getState().refresh(project.id);
    },
    [project.id],
  );

  // A newly focused agent (or its new terminal) comes forward with its emulator focused.
  useEffect(() => {
    setMaximized("");
    if (focusedId === "") return;
    const frame = requestAnimationFrame(() => {
      document.getElementById(`agent-pane-${focusedId}`)?.scrollIntoView?.({ block: "nearest" });
      if (focusedTerminal) terminalStore.runtime(focusedTerminal)?.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [focusedId, focusedTerminal]);

  useEffect(() => {
    if (diff) diffSection.current?.scrollIntoView?.({ block: "nearest" });
  }, [diff]);

  const focus = (agentId: string) =>
    teamStore.setState((s) => ({ focusedAgents: { ...s.focusedAgents, [project.id]: agentId } }));

  const chooseLayout = (next: Layout) => {
    setLayout(next);
    setMaximized("");
  };

  const startWorker = () =>
    pageAction(async () => {
      let taskId = fields.task;
      if (taskId === "") {
        taskId = await teamStore.getState().createTask(project.id, {
          title: fields.title,
          description: fields.brief,
          scope: fields.scope,
        });
        // Kept, so a second try after a failed launch reuses the task.
        setFields((f) => ({ ...f, task: taskId }));
      }
      await teamStore.getState().launch(project, {
        provider: fields.provider,
        model: fields.model,
        role: "worker",
        taskId,
      });
      if (teamStore.getState().error === "") {
        setFormOpen(false);
        setFields((f) => ({ ...f, task: "", title: "", brief: "", scope: "" }));
      }
    });

  // The panes' handlers take the agent, so they stay the same between renders.
  const reviewDiff = useCallback(
    (taskId: string) =>
      void pageAction(async () => {
        const text = await teamStore.getState().diff(project.id, taskId);
        setDiff({ taskId, text });
      }),
    [pageAction, project.id],
  );

  const sendMessage = useCallback(
    async (agent: Agent, message: string) => {
      await pageAction(async () => {
        await teamStore.getState().message(project.id, agent.id, message);
      });
      return teamStore.getState().error === "";
    },
    [pageAction, project.id],
  );

  const restart = useCallback(
    (agent: Agent) =>
      void teamStore.getState().launch(project, {
        provider: agent.provider,
        model: agent.model || "",
        role: "worker",
        taskId: agent.taskId ?? undefined,
      }),
    [project],
  );

  const stop = useCallback((agent: Agent) => void teamStore.getState().stop(project.id, agent), [project.id]);
  const toggleMaximized = useCallback((agentId: string) => setMaximized((m) => (m === agentId ? "" : agentId)), []);

  const inTabs = layout === "tabs" && shown.length > 0;
  const paneShownInTabs = shown.find((a) => a.id === (maximized || focused?.id));
  const terminalIds = useMemo(() => shown.flatMap((a) => (a.terminalId ? [a.terminalId] : [])), [shown]);
  useHiddenPaneSizes(inTabs, paneShownInTabs?.terminalId ?? null, terminalIds);
  const tabItems = useMemo(
    () =>
      shown.map((a) => ({
        id: a.id,
        label: (
          <>
            <span>{a.taskId || a.provider}</span>
            <span className="ws-agent-tab-status" data-live={isLiveAgent(a) || undefined}>
              {a.status}
            </span>
          </>
        ),
      })),
    [shown],
  );

  return (
    <section className="ws-agents-page" aria-labelledby="ws-agents-title">
      <header className="ws-page-head ws-agents-head">
        <h1 id="ws-agents-title">
          <Bot size={17} aria-hidden="true" />
          Agents <span className="ws-muted">· {project.name}</span>
        </h1>
        <span className="ws-status-chip" data-tone={running > 0 ? "live" : "neutral"}>
          {running} running
        </span>
        <span className="ws-agents-tools">
          <span role="group" aria-label="Agent layout" className="ws-segmented">
            {(["grid", "tabs"] as const).map((l) => (
              <button
                key={l}
                type="button"
                className="ws-segment"
                aria-pressed={layout === l}
                onClick={() => chooseLayout(l)}
              >
                {l === "grid" ? "Grid" : "Tabs"}
              </button>
            ))}
          </span>
          <button
            type="button"
            className="ws-icon-button"
            aria-label="Refresh agents"
            title="Refresh agents"
            disabled={locked}
            onClick={() => void teamStore.getState().refresh(project.id)}
          >
            <RefreshCw size={14} aria-hidden="true" />
          </button>
          <button type="button" className="ws-button" disabled={locked} onClick={() => setFormOpen((o) => !o)}>
            <Plus size={13} aria-hidden="true" /> New agent
          </button>
        </span>
      </header>

      {error !== "" && (
        <div role="alert" className="ws-error-row ws-agents-error">
          <span className="selectable">{error}</span>
          <button
            type="button"
            className="ws-icon-button"
            aria-label="Dismiss agent error"
            onClick={() => teamStore.getState().clearError()}
          >
            <X size={13} aria-hidden="true" />
          </button>
        </div>
      )}

      {formOpen && (
        <NewWorkerForm
          fields={fields}
          tasks={eligibleTasks({ agents, tasks })}
          available={available}
          locked={locked}
          onChange={setFields}
          onSubmit={() => void startWorker()}
          onCancel={() => setFormOpen(false)}
        />
      )}

      {diff && (
        <section ref={diffSection} className="ws-agents-diff" aria-label={`Review ${diff.taskId}`}>
          <header>
            <h2>{diff.taskId} · Committed changes</h2>
            <button type="button" className="ws-icon-button" aria-label="Close diff" onClick={() => setDiff(null)}>
              <X size={14} aria-hidden="true" />
            </button>
          </header>
          <p className="ws-muted">Review and approve merges on the Team leader page.</p>
          {diff.text === "" ? (
            <p className="ws-muted">No committed changes.</p>
          ) : (
            <pre className="ws-agents-diff-text selectable" tabIndex={0}>
              {diff.text}
            </pre>
          )}
        </section>
      )}

      {shown.length === 0 ? (
        <div className="ws-agents-empty">
          <Bot size={28} aria-hidden="true" />
          <h2>Assemble your project team</h2>
          <p>
            Create a scoped task and start a coding agent. Each worker has its own terminal and Git branch; the leader
            reviews its changes before merging.
          </p>
          <button type="button" className="ws-button ws-button-primary" onClick={() => setFormOpen(true)}>
            <Plus size={13} aria-hidden="true" /> Start an agent
          </button>
        </div>
      ) : (
        <>
          {inTabs && (
            <Tabs
              label="Agent terminals"
              idPrefix={AGENT_TABS_ID}
              className="ws-agent-tabs"
              tabs={tabItems}
              selected={focused?.id ?? ""}
              onSelect={focus}
              controls={(id) => `agent-pane-${id}`}
            />
          )}
          <div className="ws-agent-panes" data-layout={layout} data-maximized={maximized !== "" || undefined}>
            {newestFirst.map((agent) => (
              <AgentPane
                key={agent.id}
                projectId={project.id}
                agent={agent}
                task={taskOf({ tasks }, agent)}
                title={paneTitle({ tasks }, agent)}
                visible={isPaneVisible(agent.id, layout, maximized, focused?.id)}
                inTabs={inTabs}
                maximized={maximized === agent.id}
                locked={locked}
                onToggleMaximized={toggleMaximized}
                onStop={stop}
                onReviewDiff={reviewDiff}
                onRestart={restart}
                onMessage={sendMessage}
              />
            ))}
          </div>
        </>
      )}
    </section>
  );
});
