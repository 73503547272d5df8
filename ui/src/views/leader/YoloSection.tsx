import { useStore } from "zustand";
import { Switch } from "../../components/Switch";
import { teamStore } from "../../stores";
import type { BoardContext } from "./pageTypes";

const KEEP_PERMISSIONS = " Running agents keep their launch permissions; restart them to apply a mode change.";

export function YoloSection({ project, board, locked, pageAction }: BoardContext) {
  const failures = useStore(teamStore, (s) => s.automaticFailures);
  const yolo = board.settings.yolo;
  const pending = board.requests.filter((r) => r.status === "pending");
  return (
    <section className="ws-yolo" aria-label="Project autonomy">
      <div className="ws-yolo-row">
        <p className="ws-yolo-title">
          <strong>YOLO</strong> <span className="ws-muted">{yolo ? "Automatic" : "Ask for approval"}</span>
        </p>
        <Switch
          checked={yolo}
          label="YOLO for this project"
          disabled={locked}
          onChange={(enabled) => void pageAction(() => teamStore.getState().setYolo(project.id, enabled))}
        />
      </div>
      <p className="ws-muted ws-hint">
        {yolo
          ? "Worker starts and merges run automatically. New agents skip CLI permissions and run with full access."
          : "Ask before starting workers and merging changes."}
        {KEEP_PERMISSIONS}
      </p>
      {yolo && pending.length > 0 && (
        <p className="ws-yolo-queue">
          {pending.length} queued {pending.length === 1 ? "action" : "actions"} · waiting for dependencies or processing
          automatically.
        </p>
      )}
      {yolo &&
        board.requests
          .filter((r) => r.id in failures)
          .map((r) => (
            <div key={r.id} role="alert" className="ws-yolo-failure">
              <span>
                {r.taskId}: {failures[r.id]}
              </span>
              {r.status === "pending" ? (
                <button
                  type="button"
                  className="ws-button"
                  disabled={locked}
                  onClick={() => void teamStore.getState().retryAutomatic(project.id, r.id)}
                >
                  Retry automatic action
                </button>
              ) : (
                <span className="ws-muted">Use Start worker on the task to retry its launch.</span>
              )}
            </div>
          ))}
    </section>
  );
}
