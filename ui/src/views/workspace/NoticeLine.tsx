import { X } from "lucide-react";

/** One line of feedback under the toolbar. */
export function NoticeLine({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  if (text === "") return null;
  return (
    <div className="ws-notice" role="status">
      <span className="ws-notice-text selectable">{text}</span>
      <button type="button" className="ws-icon-button" aria-label="Dismiss message" title="Dismiss message" onClick={onDismiss}>
        <X size={13} aria-hidden="true" />
      </button>
    </div>
  );
}
