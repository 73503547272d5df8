import { useEffect } from "react";
import { useStore } from "zustand";
import type { ProjectsStore } from "../stores/projectsStore";

/** The project list of the first page: every project the backend keeps, and the last failure. */
export function ProjectList({ store }: { store: ProjectsStore }) {
  const projects = useStore(store, (s) => s.projects);
  const active = useStore(store, (s) => s.active);
  const loading = useStore(store, (s) => s.loading);
  const picking = useStore(store, (s) => s.picking);
  const error = useStore(store, (s) => s.error);

  useEffect(() => {
    void store.getState().initialize();
  }, [store]);

  return (
    <section className="ws-project-navigation" aria-label="Projects">
      {error !== "" && (
        <p role="alert" className="ws-notice selectable">
          {error}
        </p>
      )}
      <h1>{loading ? "Loading projects…" : "Open your project"}</h1>
      <ul aria-label="Project list">
        {projects.map((p) => (
          <li key={p.id}>
            <button
              type="button"
              title={p.path}
              aria-pressed={active?.id === p.id}
              onClick={() => void store.getState().select(p)}
            >
              {p.name}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" disabled={loading || picking} onClick={() => void store.getState().pick()}>
        {picking ? "Selecting folder…" : "Open project folder"}
      </button>
    </section>
  );
}
