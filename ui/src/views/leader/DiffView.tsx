import { X } from "lucide-react";
import { useEffect, useRef } from "react";

export interface OpenDiff {
  taskId: string;
  text: string;
}

export function DiffView({ diff, onClose }: { diff: OpenDiff; onClose: () => void }) {
  const section = useRef<HTMLElement>(null);
  useEffect(() => section.current?.scrollIntoView?.({ block: "nearest" }), [diff]);
  return (
    <section ref={section} className="ws-diff" aria-label={`Diff for ${diff.taskId}`}>
      <header className="ws-section-head">
        <h3>{diff.taskId} · Committed changes</h3>
        <button type="button" className="ws-icon-button" aria-label="Close diff" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      {diff.text === "" ? (
        <p className="ws-muted ws-empty">No committed changes compared with the project branch.</p>
      ) : (
        <pre className="ws-diff-text selectable" tabIndex={0}>
          {diff.text}
        </pre>
      )}
    </section>
  );
}
