import { FileDiff, Play, Plus } from "lucide-react";
import { useState } from "react";
import { ModelPicker } from "../../components/ModelPicker";
import { isLiveAgent } from "../../rules/team";
import type { Agent, Task } from "../../shell";
import { modelCatalogStore, teamStore } from "../../stores";
import { AgentButtons } from "./AgentButtons";
import type { BoardContext } from "./pageTypes";
import { ProviderSelect } from "./ProviderSelect";

const GROUPS: { title: string; statuses: string[] }[] = [
  { title: "To do", statuses: ["todo"] },
  { title: "In progress", statuses: ["in_progress"] },
  { title: "Blocked", statuses: ["blocked"] },
  { title: "Review", statuses: ["review"] },
  { title: "Done", statuses: ["done", "cancelled"] },
];
const GROUP_PAGE = 50;
const NOT_STARTABLE = ["done", "cancelled", "review"];

function TaskCard({ task, agent, context }: { task: Task; agent: Agent | undefined; context: BoardContext }) {
  const [open, setOpen] = useState(false);
  const { project, board, locked, openDiff } = context;
  return (
    <details className="ws-task-card" onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>{task.title}</summary>
      {open && (
        <div className="ws-task-body">
          <p className="ws-task-line">
            <span className="mono">{task.id}</span> <span className="ws-task-title">{task.title}</span>{" "}
            <span className={`ws-tag task-${task.status}`}>{task.status.replace("_", " ")}</span>
          </p>
          {task.description !== "" && <p className="selectable">{task.description}</p>}
          {task.scope !== "" && <p className="ws-muted">Scope: {task.scope}</p>}
          {task.dependsOn.length > 0 && <p className="ws-muted">Depends on {task.dependsOn.join(", ")}</p>}
          {task.progress !== "" && <p className="ws-muted">{task.progress}</p>}
          {task.summary !== "" && <p className="selectable">{task.summary}</p>}
          {agent && (
            <p className="ws-muted">
              {agent.provider} · {agent.status}
              {agent.branch ? ` · ${agent.branch}` : ""}
            </p>
          )}
          <div className="ws-form-actions">
            {agent && <AgentButtons projectId={project.id} agent={agent} locked={locked} />}
            {agent?.branch && (
              <button type="button" className="ws-button" disabled={locked} onClick={() => void openDiff(task.id)}>
                <FileDiff size={12} aria-hidden="true" /> Review diff
              </button>
            )}
            {(!agent || !isLiveAgent(agent)) && (
              <button
                type="button"
                className="ws-button"
                disabled={locked || NOT_STARTABLE.includes(task.status)}
                onClick={() =>
                  void teamStore
                    .getState()
                    .launch(project, { role: "worker", provider: board.settings.workerProvider, taskId: task.id })
                }
              >
                <Play size={12} aria-hidden="true" /> Start worker
              </button>
            )}
          </div>
        </div>
      )}
    </details>
  );
}

function TaskGroup({ title, tasks, context }: { title: string; tasks: Task[]; context: BoardContext }) {
  const [shown, setShown] = useState(GROUP_PAGE);
  const remaining = tasks.length - shown;
  return (
    <details className="ws-task-group" open>
      <summary>
        {title} <span className="ws-tag">{tasks.length}</span>
      </summary>
      {tasks.length === 0 ? (
        <p className="ws-muted ws-empty">No tasks</p>
      ) : (
        <>
          {tasks.slice(0, shown).map((task) => (
            <TaskCard
              key={task.id}
              task={task}
              agent={context.board.agents.find((a) => a.id === task.agentId)}
              context={context}
            />
          ))}
          {remaining > 0 && (
            <button type="button" className="ws-button ws-more" onClick={() => setShown((n) => n + GROUP_PAGE)}>
              Show more tasks ({remaining})
            </button>
          )}
        </>
      )}
    </details>
  );
}

interface TaskFields {
  title: string;
  brief: string;
  scope: string;
}
const NO_FIELDS: TaskFields = { title: "", brief: "", scope: "" };

interface NewTaskFormProps {
  context: BoardContext;
  fields: TaskFields;
  onFields: (fields: TaskFields) => void;
  onClose: () => void;
}

function NewTaskForm({ context, fields, onFields, onClose }: NewTaskFormProps) {
  const { title, brief, scope } = fields;
  const { project, locked, pageAction } = context;
  const setTitle = (value: string) => onFields({ ...fields, title: value });
  const setBrief = (value: string) => onFields({ ...fields, brief: value });
  const setScope = (value: string) => onFields({ ...fields, scope: value });
  const create = async () => {
    const ok = await pageAction(() =>
      teamStore.getState().createTask(project.id, { title, description: brief, scope }),
    );
    if (ok) {
      onFields(NO_FIELDS);
      onClose();
    }
  };
  return (
    <form
      className="ws-task-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (!locked && title.trim() !== "") void create();
      }}
    >
      <label>
        Task title
        <input type="text" required maxLength={200} autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label>
        Brief
        <textarea maxLength={16000} value={brief} onChange={(e) => setBrief(e.target.value)} />
      </label>
      <label>
        Scope
        <input
          type="text"
          maxLength={4000}
          placeholder="Files or directories this worker may change"
          value={scope}
          onChange={(e) => setScope(e.target.value)}
        />
      </label>
      <div className="ws-form-actions">
        <button type="submit" className="ws-button ws-button-primary" disabled={locked || title.trim() === ""}>
          Create task
        </button>
        <button type="button" className="ws-button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </form>
  );
}

export function TaskBoard(context: BoardContext) {
  const { project, board, locked, pageAction } = context;
  const [formOpen, setFormOpen] = useState(false);
  const [fields, setFields] = useState(NO_FIELDS);
  const { settings } = board;
  return (
    <section className="ws-task-board" aria-labelledby="ws-task-board-heading">
      <header className="ws-section-head">
        <h3 id="ws-task-board-heading">
          Task board <span className="ws-tag">{board.tasks.length}</span>
        </h3>
        <div className="ws-task-board-tools">
          <ProviderSelect
            label="Worker coding agent"
            value={settings.workerProvider}
            disabled={locked}
            onChange={(workerProvider) =>
              void pageAction(() =>
                teamStore.getState().saveProviders(project.id, settings.leaderProvider, workerProvider),
              )
            }
          />
          <ModelPicker
            provider={settings.workerProvider}
            value={settings.workerModel}
            label="Worker model"
            disabled={locked}
            catalog={modelCatalogStore}
            onChange={(workerModel) =>
              void pageAction(() => teamStore.getState().saveModels(project.id, settings.leaderModel, workerModel))
            }
          />
          <button type="button" className="ws-button" aria-expanded={formOpen} onClick={() => setFormOpen((o) => !o)}>
            <Plus size={12} aria-hidden="true" /> Add task
          </button>
        </div>
      </header>
      {formOpen && (
        <NewTaskForm context={context} fields={fields} onFields={setFields} onClose={() => setFormOpen(false)} />
      )}
      {GROUPS.map((group) => {
        const tasks = board.tasks.filter((t) => group.statuses.includes(t.status));
        if (tasks.length === 0 && group.title !== "To do") return null;
        return <TaskGroup key={group.title} title={group.title} tasks={tasks} context={context} />;
      })}
    </section>
  );
}
