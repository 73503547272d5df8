import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { projectsStore } from "./stores";
// The two type faces, bundled: Martian Mono for code (width and weight axes, its four
// subsets) and Inter for the interface, where Linux has no Segoe UI.
import "@fontsource-variable/martian-mono/wdth.css";
import "@fontsource-variable/inter";
import "@xterm/xterm/css/xterm.css";
import "./styles/tokens.css";
import "./styles/global.css";
import "./components/usage.css";

// The list is what the first screen shows: ask for it before React's first render rather than
// from that render's effects, so that the answer is on its way while the tree is built.
void projectsStore.getState().initialize();

const container = document.getElementById("root");
/** The page's React root; exported so that a test can unmount what the entry mounted. */
export const root = container ? createRoot(container) : null;
root?.render(
  <StrictMode>
    <App />
  </StrictMode>,
);
