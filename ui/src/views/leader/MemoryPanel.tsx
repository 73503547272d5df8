import { Brain, Pencil, Plus, RotateCcw, Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import { useMounted } from "../../hooks/useMounted";
import { usePoll } from "../../hooks/usePoll";
import { errorText } from "../../shell";
import type { NoteRecord } from "../../shell";
import { leaderChatStore, memoryStore } from "../../stores";
import "./MemoryPanel.css";

const POLL_MS = 5000;

export interface MemoryPanelProps {
  projectId: string;
  onConversationReset: () => void;
}

function noteTime(updatedAt: number): string {
  return new Date(updatedAt).toLocaleString();
}

/** The project's memory notes, kept fresh while the leader page is shown, and the chat reset. */
export function MemoryPanel({ projectId, onConversationReset }: MemoryPanelProps) {
  const [notes, setNotes] = useState<NoteRecord[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [key, setKey] = useState("");
  const [content, setContent] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [confirmOpen, setConfirmOpen] = useState(false);
  const alive = useMounted();

  const load = useCallback(async () => {
    try {
      const answer = await memoryStore.getState().notes(projectId);
      if (!alive.current) return;
      setNotes(answer);
      setError("");
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  }, [projectId, alive]);

  usePoll(load, POLL_MS);

  /** Runs one command of the panel, then shows the notes again; answers whether it succeeded. */
  const act = async (command: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError("");
    let failure = "";
    try {
      await command();
    } catch (reason) {
      failure = errorText(reason);
    }
    await load();
    if (alive.current) {
      if (failure !== "") setError(failure);
      setBusy(false);
    }
    return failure === "";
  };

  const openForm = (noteKey: string, noteContent: string) => {
    setKey(noteKey);
    setContent(noteContent);
    setFormOpen(true);
  };

  const save = async () => {
    if (await act(() => memoryStore.getState().save(projectId, key, content))) setFormOpen(false);
  };

  const reset = async () => {
    if (await act(() => leaderChatStore.getState().reset(projectId))) {
      setConfirmOpen(false);
      onConversationReset();
    }
  };

  const canSave = !busy && key.trim() !== "" && content.trim() !== "";

  return (
    <section className="ws-memory-panel" aria-label="Project memory">
      <header className="ws-memory-head">
        <h2>
          <Brain size={14} aria-hidden="true" /> Project memory <span className="ws-tag">{notes.length}/64</span>
        </h2>
        <button type="button" className="ws-button" disabled={busy} onClick={() => openForm("", "")}>
          <Plus size={13} aria-hidden="true" /> Note
        </button>
      </header>
      <p className="ws-muted">
        Decisions and project knowledge stay available across conversations and coding agents. Saved locally.
      </p>
      {error !== "" && (
        <p role="alert" className="ws-error-text">
          {error}
        </p>
      )}

      {formOpen && (
        <form
          className="ws-memory-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (canSave) void save();
          }}
        >
          <label>
            Key
            <input
              type="text"
              required
              maxLength={120}
              autoFocus
              placeholder="architecture, constraints, testing…"
              value={key}
              onChange={(event) => setKey(event.target.value)}
            />
          </label>
          <label>
            What should the leader remember?
            <textarea required maxLength={4000} value={content} onChange={(event) => setContent(event.target.value)} />
          </label>
          <p className="ws-muted ws-hint">Saving an existing key replaces its note. Keep credentials out of memory.</p>
          <div className="ws-form-actions">
            <button type="submit" className="ws-button ws-button-primary" disabled={!canSave}>
              Save note
            </button>
            <button type="button" className="ws-button" disabled={busy} onClick={() => setFormOpen(false)}>
              Cancel
            </button>
          </div>
        </form>
      )}

      {notes.length === 0 ? (
        <p className="ws-muted ws-empty">No saved notes yet. Add one here or ask the leader to remember a decision.</p>
      ) : (
        <ul className="ws-memory-notes">
          {notes.map((note) => (
            <li key={note.key}>
              <details className="ws-memory-note">
                <summary>{note.key}</summary>
                <p className="ws-memory-content selectable">{note.content}</p>
                <p className="ws-muted ws-memory-meta">
                  {note.author} · {noteTime(note.updatedAt)}
                </p>
                <div className="ws-form-actions">
                  <button type="button" className="ws-button" disabled={busy} onClick={() => openForm(note.key, note.content)}>
                    <Pencil size={12} aria-hidden="true" /> Edit
                  </button>
                  <button
                    type="button"
                    className="ws-button ws-button-danger"
                    aria-label={`Delete memory ${note.key}`}
                    disabled={busy}
                    onClick={() => void act(() => memoryStore.getState().remove(projectId, note.key))}
                  >
                    <Trash2 size={12} aria-hidden="true" /> Delete
                  </button>
                </div>
              </details>
            </li>
          ))}
        </ul>
      )}

      <div className="ws-memory-reset">
        <button type="button" className="ws-button" disabled={busy} aria-expanded={confirmOpen} onClick={() => setConfirmOpen((o) => !o)}>
          <RotateCcw size={12} aria-hidden="true" /> Reset conversation…
        </button>
        {confirmOpen && (
          <div className="ws-memory-confirm">
            <p>
              Clear the leader's chat history? Project notes, goal, tasks and worker changes stay saved. Stop the leader
              first.
            </p>
            <div className="ws-form-actions">
              <button type="button" className="ws-button" disabled={busy} onClick={() => setConfirmOpen(false)}>
                Cancel
              </button>
              <button type="button" className="ws-button ws-button-danger" disabled={busy} onClick={() => void reset()}>
                Clear conversation
              </button>
            </div>
          </div>
        )}
      </div>
    </section>
  );
}
