import { useId, useState } from "react";
import type { Session } from "../storage/sessions";
import { Dialog } from "./Dialog";
import "./controls.css";

export interface SessionDialogAction {
  kind: "rename" | "delete";
  session: Session;
}

export interface SessionDialogProps {
  action: SessionDialogAction;
  onClose: () => void;
  onRename: (sessionId: string, title: string) => void;
  onDelete: (sessionId: string) => void;
}

export const SESSION_TITLE_LIMIT = 120;

/** Rename or delete confirmation of one session. */
export function SessionDialog({ action, onClose, onRename, onDelete }: SessionDialogProps) {
  const heading = useId();
  const field = useId();
  const [name, setName] = useState(action.session.title);
  const trimmed = name.trim();

  if (action.kind === "rename") {
    return (
      <Dialog labelledBy={heading} onClose={onClose}>
        <form
          method="dialog"
          onSubmit={(event) => {
            event.preventDefault();
            if (trimmed !== "") onRename(action.session.id, trimmed);
          }}
        >
          <h2 id={heading}>Rename session</h2>
          <div className="ws-dialog-field">
            <label htmlFor={field}>Session name</label>
            <input
              id={field}
              className="ws-input"
              required
              maxLength={SESSION_TITLE_LIMIT}
              value={name}
              data-autofocus
              onFocus={(event) => event.currentTarget.select()}
              onChange={(event) => setName(event.target.value)}
            />
          </div>
          <div className="ws-dialog-actions">
            <button type="button" className="ws-button" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="ws-button ws-button-primary" disabled={trimmed === ""}>
              Save name
            </button>
          </div>
        </form>
      </Dialog>
    );
  }

  return (
    <Dialog labelledBy={heading} onClose={onClose}>
      <form
        method="dialog"
        onSubmit={(event) => {
          event.preventDefault();
          onDelete(action.session.id);
        }}
      >
        <h2 id={heading}>Delete session?</h2>
        <p>
          Delete <strong>{action.session.title}</strong> and its saved tasks, draft, and instructions? This cannot be
          undone.
        </p>
        <div className="ws-dialog-actions">
          <button type="button" className="ws-button" data-autofocus onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="ws-button ws-button-danger">
            Delete session
          </button>
        </div>
      </form>
    </Dialog>
  );
}
