import type { Terminal } from "@xterm/xterm";

type Cell = [number, number] | undefined;

/** The parts of xterm.js 6's render service this relies on (not public API). */
interface RenderServiceParts {
  _isPaused: boolean;
  _needsFullRefresh: boolean;
  _needsSelectionRefresh: boolean;
  _selectionState: { start: Cell; end: Cell; columnSelectMode: boolean };
  handleSelectionChanged(start: Cell, end: Cell, columnSelectMode: boolean): void;
}

function renderService(term: Terminal): RenderServiceParts | null {
  const service = (term as unknown as { _core?: { _renderService?: Partial<RenderServiceParts> } })._core
    ?._renderService;
  if (!service || typeof service.handleSelectionChanged !== "function" || typeof service._selectionState !== "object")
    return null;
  return service as RenderServiceParts;
}

/**
 * xterm.js asks for the selection to be redrawn after every scroll, and its DOM renderer answers
 * by rendering every row again: also when there is no selection before or after, and also for a
 * hidden terminal whose rendering is paused. With twelve terminals streaming, the hidden ones
 * took a fifth of the page's main thread that way. A redraw that changes nothing is skipped, and
 * one for a paused terminal waits for it to be shown, as its other rendering does. Call after
 * `open`; another xterm.js version without these parts keeps its own behaviour.
 */
export function skipIdleSelectionRedraws(term: Terminal): boolean {
  const service = renderService(term);
  if (!service) return false;
  const redraw = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const state = service._selectionState;
    if (!start && !end && !state.start && !state.end) return;
    if (!service._isPaused) {
      redraw(start, end, columnSelectMode);
      return;
    }
    // Drawn with the full refresh the render service makes once the terminal is shown.
    state.start = start;
    state.end = end;
    state.columnSelectMode = columnSelectMode;
    service._needsSelectionRefresh = true;
    service._needsFullRefresh = true;
  };
  return true;
}
