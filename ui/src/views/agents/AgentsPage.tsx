import type { Project } from "../../shell";
import "../placeholder.css";

export function AgentsPage({ project }: { project: Project }) {
  return (
    <section className="ws-placeholder-view" aria-label="Agents">
      <h1>Agents</h1>
      <p>{project.name}</p>
    </section>
  );
}
