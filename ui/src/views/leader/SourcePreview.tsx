import { X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { Dialog } from "../../components/Dialog";
import { errorText } from "../../shell";
import type { SourceExcerpt } from "../../shell";
import { leaderChatStore } from "../../stores";

export interface SourceLink {
  path: string;
  line: number;
}

export interface SourcePreviewProps {
  projectId: string;
  link: SourceLink;
  onClose: () => void;
}

// A final line break ends the last line; it does not start another one.
function excerptLines(text: string): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/** A modal numbered excerpt of a project file, opened from a file link of the leader. */
export function SourcePreview({ projectId, link, onClose }: SourcePreviewProps) {
  const closeButton = useRef<HTMLButtonElement>(null);
  const [excerpt, setExcerpt] = useState<SourceExcerpt | null>(null);
  const [error, setError] = useState("");
  const titleId = useId();

  // The dialog takes the focus to its close button and hands it back when it goes.
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    closeButton.current?.focus();
    // After the commit, when the modal dialog has closed and the page is no longer inert.
    return () => queueMicrotask(() => previous?.focus());
  }, []);

  useEffect(() => {
    let alive = true;
    leaderChatStore.getState().readSource(projectId, link.path, link.line).then(
      (answer) => alive && setExcerpt(answer),
      (failure: unknown) => alive && setError(errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, [projectId, link.path, link.line]);

  const partial = excerpt !== null && (excerpt.truncated || excerpt.endLine < excerpt.totalLines);
  return (
    <Dialog labelledBy={titleId} className="ws-chat-source-preview" onClose={onClose}>
      <header className="ws-source-preview-head">
        <h2 id={titleId} className="mono">
          {link.path}:{link.line}
        </h2>
        <button ref={closeButton} type="button" className="ws-icon-button" aria-label="Close source preview" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div className="ws-source-preview-body">
        {error !== "" ? (
          <p role="alert" className="ws-error-text">
            {error}
          </p>
        ) : excerpt === null ? (
          <p className="ws-muted">Loading source…</p>
        ) : (
          <>
            <ol className="ws-source-excerpt selectable" aria-label="Source excerpt" tabIndex={0}>
              {excerptLines(excerpt.text).map((line, index) => (
                <li key={index}>
                  <span className="ws-source-line-number" aria-hidden="true">
                    {excerpt.startLine + index}
                  </span>
                  <span className="ws-source-line-text">{line === "" ? " " : line}</span>
                </li>
              ))}
            </ol>
            {partial && (
              <p className="ws-muted ws-source-window">
                Showing lines {excerpt.startLine}–{excerpt.endLine} of {excerpt.totalLines}. Previews show up to 120 lines.
              </p>
            )}
          </>
        )}
      </div>
    </Dialog>
  );
}
