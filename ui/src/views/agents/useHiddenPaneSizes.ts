import { useEffect } from "react";
import { terminalStore } from "../../stores";
import type { Emulator } from "../../terminal/emulator";

// xterm.js's own call: sets the grid size without measuring the element.
function resizeGrid(term: Emulator, cols: number, rows: number) {
  const grid = term as Emulator & { resize?: unknown };
  if (typeof grid.resize === "function" && (term.cols !== cols || term.rows !== rows)) grid.resize.call(term, cols, rows);
}

/**
 * In the tabs layout every pane has the shown pane's size, but a hidden pane cannot be measured:
 * left alone it would be resized, and its whole scrollback reflowed, on the click that shows it.
 * The hidden emulators take the shown one's size instead, one after each frame so none waits for all.
 */
export function useHiddenPaneSizes(active: boolean, shownTerminal: string | null, terminals: readonly string[]) {
  const key = terminals.join(" ");
  useEffect(() => {
    const shown = shownTerminal ? terminalStore.runtime(shownTerminal) : undefined;
    if (!active || !shown) return;
    let timer = 0;
    let frame = 0;
    const matchNext = (queue: string[]) => {
      const id = queue.shift();
      if (id === undefined) return;
      const other = terminalStore.runtime(id);
      if (other) resizeGrid(other.term, shown.term.cols, shown.term.rows);
      // At most one reflow between two frames.
      frame = requestAnimationFrame(() => (timer = window.setTimeout(() => matchNext(queue), 0)));
    };
    const matchAll = () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      matchNext(key.split(" ").filter((id) => id !== "" && id !== shownTerminal));
    };
    // The shown pane is fitted on a frame after it appears; its size is read after that.
    frame = requestAnimationFrame(() => (frame = requestAnimationFrame(matchAll)));
    const resized = shown.term.onResize(matchAll);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      resized.dispose();
    };
  }, [active, shownTerminal, key]);
}
