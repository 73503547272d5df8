import { ProjectList } from "./components/ProjectList";
import { projectsStore } from "./stores";
import { VERSION } from "./version";

export function App() {
  return (
    <div className="agent-workspace">
      <ProjectList store={projectsStore} />
      <footer className="ws-status-bar">v{VERSION}</footer>
    </div>
  );
}
