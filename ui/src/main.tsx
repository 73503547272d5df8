import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
// The two type faces, bundled: Martian Mono for code (width and weight axes, its four
// subsets) and Inter for the interface, where Linux has no Segoe UI.
import "@fontsource-variable/martian-mono/wdth.css";
import "@fontsource-variable/inter";
import "@xterm/xterm/css/xterm.css";
import "./styles/tokens.css";
import "./styles/global.css";
import "./components/usage.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
