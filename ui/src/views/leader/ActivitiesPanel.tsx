import { Trash2, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { teamStore } from "../../stores";
import type { BoardContext } from "./pageTypes";

export interface ActivitiesPanelProps extends BoardContext {
  onClose: () => void;
}

/** The board's activity lines, newest first, in a panel that slides over the board. */
export function ActivitiesPanel({ project, board, locked, pageAction, onClose }: ActivitiesPanelProps) {
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  const events = [...board.events].reverse();
  return (
    <aside
      id="team-activities"
      className="ws-activities"
      aria-label="Project activities"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          onClose();
        }
      }}
    >
      <header className="ws-section-head">
        <h2>
          Activities <span className="ws-tag">{events.length}</span>
        </h2>
        <button ref={closeButton} type="button" className="ws-icon-button" aria-label="Close activities" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div className="ws-activities-toolbar">
        <span className="ws-muted">{project.name}</span>
        <button
          type="button"
          className="ws-button"
          disabled={locked || events.length === 0}
          onClick={() => void pageAction(() => teamStore.getState().clearActivity(project.id))}
        >
          <Trash2 size={12} aria-hidden="true" /> Clear activities
        </button>
      </div>
      {events.length === 0 ? (
        <p className="ws-muted ws-empty">No activities yet. New agent activity will appear here.</p>
      ) : (
        <ol className="ws-activity-list selectable" tabIndex={0}>
          {events.map((line, index) => (
            <li key={events.length - index}>{line}</li>
          ))}
        </ol>
      )}
    </aside>
  );
}
