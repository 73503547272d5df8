import { ContextMenu } from "./components/ContextMenu";
import { ProjectGate } from "./views/home/ProjectGate";
import { UpdateDialog } from "./views/update/UpdateDialog";

export function App() {
  return (
    <>
      <ProjectGate />
      <UpdateDialog />
      <ContextMenu />
    </>
  );
}
