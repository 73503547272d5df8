import { ModelPicker } from "../../components/ModelPicker";
import { PROVIDERS } from "../../rules/providers";
import type { Task } from "../../shell";
import { modelCatalogStore } from "../../stores";

export interface WorkerFields {
  provider: string;
  model: string;
  /** Id of the chosen task; empty = create a new one. */
  task: string;
  title: string;
  brief: string;
  scope: string;
}

export interface NewWorkerFormProps {
  fields: WorkerFields;
  tasks: readonly Task[];
  available: Record<string, boolean>;
  locked: boolean;
  onChange(fields: WorkerFields): void;
  onSubmit(): void;
  onCancel(): void;
}

export function NewWorkerForm({ fields, tasks, available, locked, onChange, onSubmit, onCancel }: NewWorkerFormProps) {
  const set = (patch: Partial<WorkerFields>) => onChange({ ...fields, ...patch });
  const providerMissing = available[fields.provider] === false;
  return (
    <form
      className="ws-worker-form"
      aria-labelledby="ws-worker-form-title"
      onSubmit={(event) => {
        event.preventDefault();
        if (!locked && !providerMissing) onSubmit();
      }}
    >
      <h2 id="ws-worker-form-title">Start a worker in its own Git branch</h2>
      <p className="ws-muted">
        The worker receives this project's saved memory and task brief. Workers start from a private snapshot of your
        current files. Your working files and staged changes stay in place.
      </p>
      <div className="ws-worker-form-row">
        <label>
          Coding agent
          <span className="ws-select">
            <select value={fields.provider} onChange={(e) => set({ provider: e.target.value, model: "" })}>
              {PROVIDERS.map((p) => (
                <option key={p} value={p} disabled={available[p] === false}>
                  {p}
                </option>
              ))}
            </select>
          </span>
        </label>
        <div className="ws-worker-form-model">
          <span aria-hidden="true">Model</span>
          <ModelPicker
            provider={fields.provider}
            value={fields.model}
            onChange={(model) => set({ model })}
            label="New worker model"
            catalog={modelCatalogStore}
          />
        </div>
        <label>
          Task
          <span className="ws-select">
            <select value={fields.task} onChange={(e) => set({ task: e.target.value })}>
              <option value="">Create a new task</option>
              {tasks.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.id} · {t.title}
                </option>
              ))}
            </select>
          </span>
        </label>
      </div>
      {fields.task === "" && (
        <>
          <label>
            Task title
            <input
              type="text"
              className="ws-input"
              required
              maxLength={200}
              value={fields.title}
              onChange={(e) => set({ title: e.target.value })}
            />
          </label>
          <label>
            Brief
            <textarea
              className="ws-textarea"
              required
              maxLength={16000}
              rows={4}
              value={fields.brief}
              onChange={(e) => set({ brief: e.target.value })}
            />
          </label>
          <label>
            Scope
            <input
              type="text"
              className="ws-input"
              required
              maxLength={4000}
              placeholder="src/auth/, tests/auth/"
              value={fields.scope}
              onChange={(e) => set({ scope: e.target.value })}
            />
          </label>
        </>
      )}
      <div className="ws-form-actions">
        <button type="submit" className="ws-button ws-button-primary" disabled={locked || providerMissing}>
          {locked ? "Starting…" : "Start worker"}
        </button>
        <button type="button" className="ws-button" disabled={locked} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
