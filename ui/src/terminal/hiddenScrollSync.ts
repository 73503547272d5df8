import type { Terminal } from "@xterm/xterm";

/** The parts of xterm.js 6 this relies on (not public API). */
interface ViewportParts {
  _sync(ydisp?: number): void;
}

interface RenderServiceParts {
  _isPaused: boolean;
  addRefreshCallback(callback: FrameRequestCallback): number;
}

interface CoreParts {
  _viewport?: Partial<ViewportParts>;
  _renderService?: Partial<RenderServiceParts>;
}

function parts(term: Terminal): { viewport: ViewportParts; render: RenderServiceParts } | null {
  const core = (term as unknown as { _core?: CoreParts })._core;
  const viewport = core?._viewport;
  const render = core?._renderService;
  if (typeof viewport?._sync !== "function" || typeof render?.addRefreshCallback !== "function") return null;
  if (typeof render._isPaused !== "boolean") return null;
  return { viewport: viewport as ViewportParts, render: render as RenderServiceParts };
}

/**
 * xterm.js brings its scroll bar up to date after every line the buffer scrolls, making new
 * scroll state objects each time: in a terminal printing steady output that was a large share of
 * everything the page allocated, and the page's collector fell behind it. A hidden terminal (its
 * rendering paused) nobody scrolls, so it brings the bar up to date once a frame instead; a shown
 * one keeps xterm.js's own behaviour. Call after `open`; another xterm.js version without these
 * parts keeps its own behaviour.
 */
export function syncHiddenScrollOncePerFrame(term: Terminal): boolean {
  const found = parts(term);
  if (!found) return false;
  const { viewport, render } = found;
  const sync = viewport._sync;
  let queued = false;
  const queuedSync = () => {
    queued = false;
    sync.call(viewport);
  };
  // Called for every line a shown terminal scrolls: no allocation on that path. Without a
  // position xterm.js reads the buffer's own, now or at the frame.
  viewport._sync = (ydisp?: number) => {
    if (ydisp !== undefined || !render._isPaused) {
      sync.call(viewport, ydisp);
      return;
    }
    if (queued) return;
    queued = true;
    render.addRefreshCallback(queuedSync);
  };
  return true;
}
