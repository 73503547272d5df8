import { GitBranch } from "lucide-react";
import type { Project } from "../../shell";
import { VERSION } from "../../version";
import { StatusUsage } from "../../frame/StatusUsage";

export function WorkspaceStatusBar({ project, saved }: { project: Project; saved: boolean }) {
  return (
    <footer className="ws-status-bar" data-workspace-zone="footer">
      <div className="ws-status-left">
        <span>
          <span className="ws-indicator is-live" aria-hidden="true" />
          Local preview
        </span>
        <span className="ws-status-separator ws-status-project-sep" aria-hidden="true" />
        <span className="ws-status-project" title={project.path}>
          <GitBranch size={12} aria-hidden="true" />
          {project.name}
        </span>
      </div>
      <div className="ws-status-right">
        <StatusUsage />
        <span className="ws-status-separator" aria-hidden="true" />
        <span className="ws-status-save">{saved ? "Saved locally" : "Storage unavailable"}</span>
        <span className="ws-status-version">v{VERSION}</span>
      </div>
    </footer>
  );
}
