import type { Terminal } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
import { skipIdleSelectionRedraws } from "../src/terminal/selectionRedraw";

type Cell = [number, number] | undefined;

function fakeTerminal(paused: boolean) {
  const redraws: [Cell, Cell, boolean][] = [];
  const service = {
    _isPaused: paused,
    _needsFullRefresh: false,
    _needsSelectionRefresh: false,
    _selectionState: { start: undefined as Cell, end: undefined as Cell, columnSelectMode: false },
    handleSelectionChanged(start: Cell, end: Cell, columnSelectMode: boolean) {
      // What xterm.js does before its renderer draws every row again.
      this._selectionState.start = start;
      this._selectionState.end = end;
      this._selectionState.columnSelectMode = columnSelectMode;
      redraws.push([start, end, columnSelectMode]);
    },
  };
  const term = { _core: { _renderService: service } } as unknown as Terminal;
  return { term, service, redraws };
}

describe("skipIdleSelectionRedraws", () => {
  it.each([
    ["shown, no selection before or after", false, undefined, undefined, 0],
    ["shown, a selection made", false, undefined, [0, 3] as Cell, 1],
    ["shown, the selection cleared", false, [0, 3] as Cell, undefined, 1],
    ["hidden, no selection before or after", true, undefined, undefined, 0],
    ["hidden, a selection made", true, undefined, [0, 3] as Cell, 0],
    ["hidden, the selection cleared", true, [0, 3] as Cell, undefined, 0],
  ])("%s", (_name, paused, before, after, redrawn) => {
    const { term, service, redraws } = fakeTerminal(paused);
    service._selectionState.start = before;
    service._selectionState.end = before;
    expect(skipIdleSelectionRedraws(term)).toBe(true);
    service.handleSelectionChanged(after, after, false);
    expect(redraws).toHaveLength(redrawn);
    // Whatever was not drawn now is drawn with the refresh once the terminal is shown.
    const pending = paused && (before !== undefined || after !== undefined);
    expect(service._needsSelectionRefresh).toBe(pending);
    expect(service._needsFullRefresh).toBe(pending);
    expect(service._selectionState.start).toEqual(pending || redrawn ? after : before);
  });

  it("leaves an xterm.js without those parts alone", () => {
    const handle = vi.fn();
    const term = { _core: { _renderService: { handleSelectionChanged: handle } } } as unknown as Terminal;
    expect(skipIdleSelectionRedraws(term)).toBe(false);
    expect(skipIdleSelectionRedraws({} as Terminal)).toBe(false);
  });
});
