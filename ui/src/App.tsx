import { Suspense, lazy } from "react";
import { ContextMenu } from "./components/ContextMenu";
import { ProjectGate } from "./views/home/ProjectGate";

// The update dialog (and the Markdown of its release notes) is not part of the first frame.
const UpdateDialog = lazy(() => import("./views/update/UpdateDialog").then((m) => ({ default: m.UpdateDialog })));

export function App() {
  return (
    <>
      <ProjectGate />
      <Suspense fallback={null}>
        <UpdateDialog />
      </Suspense>
      <ContextMenu />
    </>
  );
}
