import type { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { syncHiddenScrollOncePerFrame } from "../src/terminal/hiddenScrollSync";

/** The viewport and render service parts, with xterm.js's own wiring: the buffer's scroll event
 * calls `_sync()`, its queued sync calls `_sync(latest)`. */
function fakeTerminal(paused: boolean) {
  const syncs: (number | undefined)[] = [];
  const frames: FrameRequestCallback[] = [];
  const viewport = {
    _sync(ydisp?: number) {
      syncs.push(ydisp);
    },
  };
  const render = {
    _isPaused: paused,
    addRefreshCallback(callback: FrameRequestCallback) {
      frames.push(callback);
      return frames.length;
    },
  };
  const term = { _core: { _viewport: viewport, _renderService: render } } as unknown as Terminal;
  const scrolled = () => viewport._sync();
  const frame = () => frames.splice(0).forEach((run) => run(0));
  return { term, viewport, render, syncs, frames, scrolled, frame };
}

describe("syncHiddenScrollOncePerFrame", () => {
  it("brings a hidden terminal's scroll bar up to date once a frame, at the buffer's position then", () => {
    const { term, syncs, frames, scrolled, frame } = fakeTerminal(true);
    expect(syncHiddenScrollOncePerFrame(term)).toBe(true);
    for (let line = 0; line < 500; line++) scrolled();
    expect(syncs).toEqual([]);
    expect(frames).toHaveLength(1);
    frame();
    // No argument: xterm.js then reads the buffer's position as it is at that frame.
    expect(syncs).toEqual([undefined]);
    scrolled();
    frame();
    expect(syncs).toEqual([undefined, undefined]);
  });

  it("keeps every sync of a shown terminal, and xterm.js's own queued sync, as they come", () => {
    const { term, render, syncs, frames, scrolled } = fakeTerminal(false);
    syncHiddenScrollOncePerFrame(term);
    scrolled();
    scrolled();
    expect(syncs).toEqual([undefined, undefined]);
    render._isPaused = true;
    (term as unknown as { _core: { _viewport: { _sync(y?: number): void } } })._core._viewport._sync(7);
    expect(syncs).toEqual([undefined, undefined, 7]);
    expect(frames).toHaveLength(0);
  });

  it("leaves an xterm.js without those parts alone", () => {
    const term = { _core: { _viewport: {} } } as unknown as Terminal;
    expect(syncHiddenScrollOncePerFrame(term)).toBe(false);
    expect(syncHiddenScrollOncePerFrame({} as Terminal)).toBe(false);
  });
});
