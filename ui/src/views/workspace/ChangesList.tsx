import { GitBranch, GitCompare, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef } from "react";
import { useStore } from "zustand";
import { projectStatusStore } from "../../stores";
import { NO_CHANGES } from "../../stores/projectStatusStore";

export const NOT_A_REPOSITORY =
  "This folder is not a Git repository. Sessions and the leader can still run here; isolated workers need a repository with a commit.";

export interface ChangesListProps {
  projectId: string;
  /** Told the number of changed files after each load. */
  onCount: (count: number) => void;
}

/** The project's git changes, read on mount and on request. */
export function ChangesList({ projectId, onCount }: ChangesListProps) {
  const { changes, error, loading } = useStore(projectStatusStore, (s) => s.changes[projectId] ?? NO_CHANGES);
  const report = useRef(onCount);
  report.current = onCount;

  const load = useCallback(
    async (fromButton: boolean) => {
      const count = await projectStatusStore.getState().loadChanges(projectId, fromButton);
      if (count !== null) report.current(count);
    },
    [projectId],
  );

  useEffect(() => {
    void load(false);
    return () => projectStatusStore.getState().forgetChanges(projectId);
  }, [load, projectId]);

  const files = changes?.files ?? [];

  return (
    <section className="ws-project-changes" aria-labelledby="ws-changes-heading">
      <div className="ws-changes-head">
        <h2 id="ws-changes-heading">
          <GitCompare size={14} aria-hidden="true" />
          <span> Project changes</span>
        </h2>
        <button
          type="button"
          className="ws-icon-button"
          aria-label="Refresh project changes"
          title="Refresh project changes"
          disabled={loading}
          onClick={() => void load(true)}
        >
          <RefreshCw size={13} aria-hidden="true" className={loading ? "spin" : undefined} />
        </button>
      </div>
      {error !== "" ? (
        <p className="ws-changes-error selectable">{error.includes("not a git repository") ? NOT_A_REPOSITORY : error}</p>
      ) : (
        <>
          <p className="ws-changes-branch">
            <GitBranch size={13} aria-hidden="true" />
            <span className="mono">{changes ? changes.branch : "Reading Git status…"}</span>
          </p>
          {files.length > 0 ? (
            <ul className="ws-changes-files" aria-label="Changed files">
              {files.map((file) => (
                <li key={`${file.status}${file.path}`} title={file.path}>
                  <span className="ws-changes-status mono">{file.status}</span>
                  <span className="ws-changes-path">{file.path}</span>
                </li>
              ))}
            </ul>
          ) : (
            <p className="ws-changes-empty">{loading ? "Checking files…" : "Working tree is clean."}</p>
          )}
        </>
      )}
    </section>
  );
}
