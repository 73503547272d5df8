import { FileText, Folder, X } from "lucide-react";
import type { RefObject } from "react";
import { TabPanel, Tabs } from "../../components/Tabs";
import type { Project } from "../../shell";
import type { Session } from "../../storage/sessions";
import { ChangesList } from "./ChangesList";

export type ContextTab = "context" | "changes";

export interface ContextPanelProps {
  project: Project;
  session: Session;
  live: boolean;
  agentStatus: string | undefined;
  tab: ContextTab;
  changesCount: number;
  sessionsSaved: boolean;
  instructionsRef: RefObject<HTMLTextAreaElement | null>;
  onTab: (tab: ContextTab) => void;
  onClose: () => void;
  onInstructions: (text: string) => void;
  onChangesCount: (count: number) => void;
}

const PREFIX = "ws-context";

/** The right panel: the session's context and the project's changes. */
export function ContextPanel(props: ContextPanelProps) {
  const { project, session, live, agentStatus, tab, changesCount, sessionsSaved } = props;
  return (
    <aside className="ws-context-panel" aria-label="Project context" data-workspace-zone="context">
      <div className="ws-context-tabs">
        <Tabs
          label="Context panel"
          idPrefix={PREFIX}
          selected={tab}
          onSelect={props.onTab}
          tabs={[
            { id: "context", label: "Context" },
            {
              id: "changes",
              label: (
                <>
                  Changes {changesCount > 0 && <span className="ws-count">{changesCount}</span>}
                </>
              ),
            },
          ]}
        />
        <button
          type="button"
          className="ws-icon-button"
          aria-label="Close context panel"
          title="Close context panel"
          onClick={props.onClose}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="ws-context-body">
        {tab === "context" ? (
          <TabPanel idPrefix={PREFIX} id="context" className="ws-context-sections">
            <section className="ws-context-section" aria-labelledby="ws-context-workspace">
              <h2 id="ws-context-workspace">Workspace</h2>
              <p className="ws-context-project">
                <Folder size={14} aria-hidden="true" />
                <span className="ws-context-project-name">{project.name}</span>
                <span className="ws-status-chip" data-tone="neutral">
                  Local
                </span>
              </p>
              <p className="ws-context-path mono selectable" title={project.path}>
                {project.path}
              </p>
            </section>
            <section className="ws-context-section" aria-labelledby="ws-context-session">
              <h2 id="ws-context-session">Session</h2>
              <dl className="ws-context-facts">
                <div>
                  <dt>Agent</dt>
                  <dd>{session.provider}</dd>
                </div>
                <div>
                  <dt>Mode</dt>
                  <dd>{session.mode}</dd>
                </div>
                <div>
                  <dt>Runtime</dt>
                  <dd>
                    <span className={live ? "ws-indicator is-live" : "ws-indicator"} aria-hidden="true" />
                    {agentStatus ?? "Not started"}
                  </dd>
                </div>
              </dl>
            </section>
            <section className="ws-context-section" aria-labelledby="ws-context-instructions">
              <h2 id="ws-context-instructions">Instructions</h2>
              <p className="ws-context-hint" id="ws-instructions-hint">
                Give the agent context for this session.
              </p>
              <textarea
                id="instructions"
                ref={props.instructionsRef}
                className="ws-textarea"
                data-workspace-editor="instructions"
                aria-labelledby="ws-context-instructions"
                aria-describedby="ws-instructions-hint"
                placeholder="Project conventions, constraints, or things the agent should know…"
                rows={5}
                value={session.instructions}
                onChange={(event) => props.onInstructions(event.target.value)}
              />
              <p className="ws-context-hint">{sessionsSaved ? "Saved to this project" : "Saved for this visit only"}</p>
            </section>
            <section className="ws-context-section" aria-labelledby="ws-context-files">
              <h2 id="ws-context-files">Attached files</h2>
              <div className="ws-context-files">
                <FileText size={16} aria-hidden="true" />
                <div>
                  <p>No files attached</p>
                  <p className="ws-context-hint">
                    Agents can read this project through
                    <br /> their CLI tools. Attachments are not added here.
                  </p>
                </div>
              </div>
            </section>
          </TabPanel>
        ) : (
          <TabPanel idPrefix={PREFIX} id="changes" className="ws-context-sections">
            <ChangesList projectId={project.id} onCount={props.onChangesCount} />
          </TabPanel>
        )}
      </div>
      <p className="ws-context-foot">
        <span className="ws-indicator" aria-hidden="true" /> Context stays with this session
      </p>
    </aside>
  );
}
