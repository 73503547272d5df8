import { ChevronRight, Code2, ExternalLink, GitPullRequest, Play, Search, Sparkles, Square } from "lucide-react";
import { useEffect, useRef } from "react";
import type { RefObject } from "react";
import { StatusChip } from "../../components/StatusChip";
import type { Agent } from "../../shell";
import type { Session } from "../../storage/sessions";
import { Composer } from "./Composer";
import type { ComposerProps } from "./Composer";
import "./session.css";

export const SUGGESTIONS = [
  {
    title: "Build a feature",
    prompt: "Help me build a feature. First explore the project structure and ask me what I want to add.",
    icon: Code2,
  },
  {
    title: "Explore the codebase",
    prompt: "Explore this codebase and explain its architecture, entry points, and main components.",
    icon: Search,
  },
  {
    title: "Review changes",
    prompt: "Review the current changes for bugs, regressions, and opportunities to simplify the code.",
    icon: GitPullRequest,
  },
] as const;

export interface SessionViewProps extends Omit<ComposerProps, "live" | "session"> {
  session: Session;
  /** The last board agent of this session. */
  agent: Agent | undefined;
  live: boolean;
  busy: boolean;
  onStart: () => void;
  onOpenAgent: () => void;
  onStop: () => void;
  onSuggestion: (prompt: string) => void;
  composerRef: RefObject<HTMLTextAreaElement | null>;
}

/** One session: its heading and agent buttons, its saved tasks and the composer. */
export function SessionView(props: SessionViewProps) {
  const { session, agent, live, busy, onStart, onOpenAgent, onStop, onSuggestion } = props;
  const end = useRef<HTMLDivElement>(null);
  const tasks = session.messages;
  const tag = agent ? agent.status : tasks.length > 0 ? "Ready" : "Not started";

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "nearest" });
  }, [tasks.length, session.id]);

  return (
    <section className="ws-session" aria-labelledby="ws-session-title">
      <header className="ws-session-heading" data-session-id={session.id}>
        <h1 id="ws-session-title">{session.title}</h1>
        <StatusChip>{tag}</StatusChip>
        <div className="ws-session-actions">
          {live && agent ? (
            <>
              <button type="button" className="ws-button" onClick={onOpenAgent}>
                <ExternalLink size={13} aria-hidden="true" /> Open agent
              </button>
              <button type="button" className="ws-button" disabled={busy} onClick={onStop}>
                <Square size={12} aria-hidden="true" /> Stop
              </button>
            </>
          ) : (
            <button type="button" className="ws-button ws-button-primary" disabled={busy || tasks.length === 0} onClick={onStart}>
              <Play size={13} aria-hidden="true" /> Start agent
            </button>
          )}
        </div>
      </header>
      <div className="ws-session-conversation" role="region" aria-label="Session conversation" tabIndex={0}>
        <div className="ws-session-column">
          {tasks.length === 0 ? (
            <div className="ws-session-empty">
              <p className="ws-session-eyebrow">
                <Sparkles size={12} aria-hidden="true" /> WORKSPACE READY
              </p>
              <h2>What are we building?</h2>
              <p className="ws-session-lead">
                Give your coding agent a task. Plan an approach, build a feature,
                <br className="ws-wide-break" /> or work through the code together.
              </p>
              <div className="ws-suggestions">
                {SUGGESTIONS.map(({ title, prompt, icon: Icon }) => (
                  <button key={title} type="button" className="ws-suggestion" onClick={() => onSuggestion(prompt)}>
                    <Icon size={15} aria-hidden="true" />
                    <span className="ws-suggestion-title">{title}</span>
                    <ChevronRight size={14} aria-hidden="true" />
                  </button>
                ))}
              </div>
              <p className="ws-session-note">Your workspace. Your tools. One place to build.</p>
            </div>
          ) : (
            <>
              <ol className="ws-tasks" aria-label="Saved tasks">
                {tasks.map((text, index) => (
                  <li key={index} className="ws-task" data-message-index={index}>
                    <span className="ws-task-avatar" aria-hidden="true">
                      Y
                    </span>
                    <div className="ws-task-body">
                      <p className="ws-task-meta">
                        <span className="ws-task-author">You</span>
                        <span>Saved locally</span>
                      </p>
                      <p className="ws-task-text selectable">{text}</p>
                    </div>
                  </li>
                ))}
              </ol>
              <div className="ws-tasks-note">
                <p>Tasks saved to this project.</p>
                <p>Use Start agent to run these tasks in the project folder. The agent stays interactive in its terminal.</p>
              </div>
            </>
          )}
          <div ref={end} />
        </div>
      </div>
      <Composer {...props} live={live} session={session} />
    </section>
  );
}
