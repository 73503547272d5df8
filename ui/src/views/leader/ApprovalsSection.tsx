import { teamStore } from "../../stores";
import type { BoardContext } from "./pageTypes";

export interface ApprovalsProps extends BoardContext {
  reviewed: readonly string[];
  onReviewed: (requestId: string) => void;
}

/** Requests waiting for the user; a merge is approved only after its diff was read here. */
export function ApprovalsSection({ project, board, locked, openDiff, reviewed, onReviewed }: ApprovalsProps) {
  const pending = board.requests.filter((r) => r.status === "pending");
  if (board.settings.yolo || pending.length === 0) return null;
  const resolve = (request: (typeof pending)[number], approve: boolean) =>
    void teamStore.getState().resolve(project, request, approve, board.settings.workerProvider);
  return (
    <section className="ws-approvals" aria-labelledby="ws-approvals-heading">
      <h3 id="ws-approvals-heading">
        Needs your approval <span className="ws-tag">{pending.length}</span>
      </h3>
      <ul>
        {pending.map((request) => {
          const merge = request.action === "request_merge";
          return (
            <li key={request.id} className="ws-approval">
              <p className="ws-approval-title">
                {merge ? "Merge worker branch" : "Start worker"} · <span className="mono">{request.taskId}</span>
              </p>
              {request.reason !== "" && <p className="ws-muted selectable">{request.reason}</p>}
              <div className="ws-form-actions">
                {merge && (
                  <button
                    type="button"
                    className="ws-button"
                    disabled={locked}
                    onClick={() => {
                      void openDiff(request.taskId).then((opened) => opened && onReviewed(request.id));
                    }}
                  >
                    Review diff
                  </button>
                )}
                <button type="button" className="ws-button" disabled={locked} onClick={() => resolve(request, false)}>
                  Reject
                </button>
                <button
                  type="button"
                  className="ws-button ws-button-primary"
                  disabled={locked || (merge && !reviewed.includes(request.id))}
                  onClick={() => resolve(request, true)}
                >
                  {merge ? "Approve merge" : "Approve and start"}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
