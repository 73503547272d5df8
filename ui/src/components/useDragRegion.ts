import { useEffect, useRef } from "react";
import type { MouseEvent } from "react";
import { isInsideShell, startDragging } from "../shell";

// As GTK's own title bars do, the window moves only once the pointer has travelled a few pixels
// with the button held: a click, or the first click of a double-click, never hands the pointer to
// the window system, which would keep the second press from the page.
const DRAG_THRESHOLD = 3;
const DOUBLE_CLICK_MS = 500;
const DOUBLE_CLICK_SLOP = 4;
const INTERACTIVE = "button, a, input, select, textarea, [role='menu'], [role='menuitem']";

interface Press {
  time: number;
  x: number;
  y: number;
}

function isDoublePress(previous: Press | null, press: Press): boolean {
  return (
    previous !== null &&
    press.time - previous.time <= DOUBLE_CLICK_MS &&
    Math.abs(press.x - previous.x) <= DOUBLE_CLICK_SLOP &&
    Math.abs(press.y - previous.y) <= DOUBLE_CLICK_SLOP
  );
}

/** The mouse-down handler of a window drag region: a drag moves the window, a double-click runs `onDoubleClick`. */
export function useDragRegion(onDoubleClick: () => void): (event: MouseEvent) => void {
  const last = useRef<Press | null>(null);
  const release = useRef<(() => void) | null>(null);
  useEffect(() => () => release.current?.(), []);

  return (event) => {
    if (event.button !== 0 || !isInsideShell()) return;
    if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
    release.current?.();
    const press = { time: event.timeStamp, x: event.screenX, y: event.screenY };
    if (isDoublePress(last.current, press)) {
      last.current = null;
      onDoubleClick();
      return;
    }
    last.current = press;
    const start = { x: event.clientX, y: event.clientY };
    const done = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", done);
      release.current = null;
    };
    const onMove = (move: globalThis.MouseEvent) => {
      if ((move.buttons & 1) === 0) return done();
      if (Math.max(Math.abs(move.clientX - start.x), Math.abs(move.clientY - start.y)) < DRAG_THRESHOLD) return;
      done();
      last.current = null; // a drag is not the first click of a double-click
      // A move the window system refuses leaves the window where it is; nothing to tell.
      startDragging().catch(() => undefined);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", done);
    release.current = done;
  };
}
