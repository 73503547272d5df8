import type { Project } from "../../shell";
import "../placeholder.css";

export function TeamLeaderPage({ project }: { project: Project }) {
  return (
    <section className="ws-placeholder-view" aria-label="Team leader">
      <h1>Team leader</h1>
      <p>{project.name}</p>
    </section>
  );
}
