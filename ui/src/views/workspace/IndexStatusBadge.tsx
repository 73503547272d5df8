import { Database, RefreshCw } from "lucide-react";
import { useEffect } from "react";
import { useStore } from "zustand";
import type { IndexStatus } from "../../shell";
import { projectStatusStore } from "../../stores";
import { NO_INDEX } from "../../stores/projectStatusStore";

export function indexTooltip(status: IndexStatus | null, error: string): string {
  if (error !== "") return error;
  if (!status) return "Building a local source index without AI calls.";
  const warning = status.warning ?? "Changes update automatically.";
  return (
    `${status.files} files · ${status.chunks} chunks · ${status.symbols} declarations. ` +
    `${status.skippedFiles} oversized or binary files skipped. ${warning} ` +
    "Indexing and retrieval run locally without AI calls. Add exclusions to .movaneignore."
  );
}

/** The project index's state in the toolbar, polled 5 s after each answer. */
export function IndexStatusBadge({ projectId }: { projectId: string }) {
  const { status, error, loading } = useStore(projectStatusStore, (s) => s.index[projectId] ?? NO_INDEX);

  useEffect(() => projectStatusStore.getState().watchIndex(projectId), [projectId]);

  const text = loading ? "Indexing…" : error !== "" ? "Index unavailable" : `${status?.files ?? 0} files indexed`;

  return (
    <span className="ws-project-index" title={indexTooltip(status, error)} data-state={error !== "" ? "error" : undefined}>
      <Database size={13} aria-hidden="true" />
      <span aria-live="polite">{text}</span>
      <button
        type="button"
        className="ws-icon-button"
        aria-label="Rebuild project index"
        title="Rebuild project index"
        disabled={loading}
        onClick={() => projectStatusStore.getState().rebuildIndex(projectId)}
      >
        <RefreshCw size={12} aria-hidden="true" className={loading ? "spin" : undefined} />
      </button>
    </span>
  );
}
