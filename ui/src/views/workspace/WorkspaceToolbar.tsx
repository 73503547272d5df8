import { ChevronRight, GitBranch } from "lucide-react";
import type { Project } from "../../shell";
import { IndexStatusBadge } from "./IndexStatusBadge";

export function WorkspaceToolbar({ project, viewName }: { project: Project; viewName: string }) {
  return (
    <div className="ws-toolbar">
      <p className="ws-breadcrumb">
        <span>Workspace</span>
        <ChevronRight size={13} aria-hidden="true" />
        <span className="ws-breadcrumb-current">{viewName}</span>
      </p>
      <div className="ws-toolbar-right">
        <IndexStatusBadge projectId={project.id} />
        <span className="ws-toolbar-project" title={project.path}>
          <GitBranch size={13} aria-hidden="true" />
          <span className="mono">{project.name}</span>
        </span>
      </div>
    </div>
  );
}
