import { Database, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText, invoke } from "../../shell";
import type { IndexStatus } from "../../shell";

const POLL_MS = 5000;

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
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [rebuilds, setRebuilds] = useState(0);

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async (rebuild: boolean) => {
      try {
        const answer = await invoke("project_index_status", { projectId, rebuild });
        if (stopped) return;
        setStatus(answer);
        setError(answer.error ?? "");
      } catch (failure) {
        if (stopped) return;
        setError(errorText(failure));
      }
      setLoading(false);
      timer = setTimeout(() => void poll(false), POLL_MS);
    };
    setLoading(true);
    void poll(rebuilds > 0);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [projectId, rebuilds]);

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
        onClick={() => setRebuilds((n) => n + 1)}
      >
        <RefreshCw size={12} aria-hidden="true" className={loading ? "spin" : undefined} />
      </button>
    </span>
  );
}
