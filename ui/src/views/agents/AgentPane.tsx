import { Bot, GitBranch, Maximize2, Minimize2, Square } from "lucide-react";
import { memo, useState } from "react";
import { useStore } from "zustand";
import { StatusChip } from "../../components/StatusChip";
import { tabId } from "../../components/Tabs";
import { isLiveAgent } from "../../rules/team";
import type { Agent, Task } from "../../shell";
import { terminalStore } from "../../stores";
import { TerminalPane } from "../terminal/TerminalPane";
import { isOpenTask } from "./agentsRules";

export const AGENT_TABS_ID = "ws-agent";
export const ENDED_TEXT = "This terminal session has ended. Saved task progress and branch remain available.";

/** Every prop is a value or a handler that stays the same between the page's renders. */
export interface AgentPaneProps {
  projectId: string;
  agent: Agent;
  task: Task | undefined;
  title: string;
  visible: boolean;
  inTabs: boolean;
  maximized: boolean;
  locked: boolean;
  onToggleMaximized(agentId: string): void;
  onStop(agent: Agent): void;
  onReviewDiff(taskId: string): void;
  onRestart(agent: Agent): void;
  /** Sends the text; answers whether it was queued, so the input may be emptied. */
  onMessage(agent: Agent, text: string): Promise<boolean>;
}

export const AgentPane = memo(function AgentPane(props: AgentPaneProps) {
  const { projectId, agent, task, title, visible, inTabs, maximized, locked } = props;
  const live = isLiveAgent(agent);
  const hasTab = useStore(terminalStore, (s) =>
    s.tabs.some((t) => t.projectId === projectId && t.id === agent.terminalId),
  );
  const titleId = `agent-pane-title-${agent.id}`;
  // An article may not be a tab panel; a section may.
  const Pane = inTabs ? "section" : "article";

  return (
    <Pane
      id={`agent-pane-${agent.id}`}
      className="ws-agent-pane"
      data-maximized={maximized || undefined}
      data-layout={inTabs ? "tabs" : "grid"}
      hidden={!visible}
      role={inTabs ? "tabpanel" : undefined}
      aria-labelledby={inTabs ? tabId(AGENT_TABS_ID, agent.id) : titleId}
    >
      <header className="ws-agent-pane-head">
        <Bot size={15} aria-hidden="true" className="ws-agent-pane-icon" />
        <h2 id={titleId} className="ws-agent-pane-title" title={title}>
          {title}
        </h2>
        <span className="ws-agent-pane-provider">{agent.provider}</span>
        <StatusChip tone={live ? "live" : undefined}>{agent.status}</StatusChip>
        <span className="ws-agent-pane-tools">
          <button
            type="button"
            className="ws-icon-button"
            aria-label={maximized ? "Restore agent pane" : "Maximize agent pane"}
            title={maximized ? "Restore agent pane" : "Maximize agent pane"}
            onClick={() => props.onToggleMaximized(agent.id)}
          >
            {maximized ? <Minimize2 size={14} aria-hidden="true" /> : <Maximize2 size={14} aria-hidden="true" />}
          </button>
          {live && (
            <button type="button" className="ws-button" disabled={locked} onClick={() => props.onStop(agent)}>
              <Square size={12} aria-hidden="true" /> Stop
            </button>
          )}
        </span>
      </header>
      <p className="ws-agent-pane-place">
        <span className="ws-agent-pane-cwd" title={agent.cwd}>
          {agent.cwd}
        </span>
        {agent.branch && (
          <span className="ws-agent-pane-branch" title={agent.branch}>
            <GitBranch size={12} aria-hidden="true" />
            {agent.branch}
          </span>
        )}
      </p>
      <div className="ws-agent-terminal">
        {hasTab && agent.terminalId ? (
          <TerminalPane id={agent.terminalId} visible={visible} />
        ) : (
          <div className="ws-agent-terminal-note">
            <p>{live ? "Connecting terminal…" : ENDED_TEXT}</p>
            {agent.code !== null && agent.code !== undefined && <p className="ws-muted">Exit code {agent.code}</p>}
          </div>
        )}
      </div>
      {task && (
        <div className="ws-agent-task">
          <StatusChip>{task.status.replaceAll("_", " ")}</StatusChip>
          <p className="ws-agent-task-text selectable">{task.summary || task.progress || task.description}</p>
          <span className="ws-agent-task-actions">
            {agent.branch && (
              <button type="button" className="ws-button" disabled={locked} onClick={() => props.onReviewDiff(task.id)}>
                <GitBranch size={12} aria-hidden="true" /> Review diff
              </button>
            )}
            {!live && isOpenTask(task) && (
              <button type="button" className="ws-button" disabled={locked} onClick={() => props.onRestart(agent)}>
                Restart worker
              </button>
            )}
          </span>
        </div>
      )}
      {live && agent.role === "worker" && (
        <MessageForm locked={locked} onMessage={(text) => props.onMessage(agent, text)} />
      )}
    </Pane>
  );
});

function MessageForm({ locked, onMessage }: { locked: boolean; onMessage(text: string): Promise<boolean> }) {
  const [text, setText] = useState("");
  return (
    <form
      className="ws-agent-message"
      onSubmit={(event) => {
        event.preventDefault();
        if (locked || text.trim() === "") return;
        void onMessage(text).then((queued) => queued && setText(""));
      }}
    >
      <input
        type="text"
        className="ws-input"
        aria-label="Message worker"
        placeholder="Queue instructions for the worker…"
        required
        maxLength={16000}
        disabled={locked}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <button type="submit" className="ws-button" disabled={locked || text.trim() === ""}>
        Send
      </button>
    </form>
  );
}
