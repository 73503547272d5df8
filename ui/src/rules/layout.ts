import { tokenNumber } from "../styles/tokenValues";

export const DOCK_MIN_HEIGHT = 140;
export const DOCK_MAX_SHARE = tokenNumber("--share-dock-max");
export const DOCK_KEY_STEP = 20;

// The workspace's rows above and below the view and its dock: title bar, status bar, toolbar.
export const FRAME_ROWS_HEIGHT =
  tokenNumber("--size-titlebar") + tokenNumber("--size-statusbar") + tokenNumber("--size-toolbar");
// What the view above the dock keeps at least: the leader page's heading, a few lines of its
// conversation and its whole composer (text area, both pickers and Send) in a 720 px window.
export const VIEW_MIN_HEIGHT = 312;

/** The dock's highest height for a window this tall. */
export function dockMaxHeight(windowHeight: number): number {
  return Math.max(DOCK_MIN_HEIGHT, Math.round(windowHeight * DOCK_MAX_SHARE));
}

export function clampDockHeight(height: number, windowHeight: number): number {
  return Math.round(Math.min(dockMaxHeight(windowHeight), Math.max(DOCK_MIN_HEIGHT, height)));
}

/** The height the dock shows: the one asked for, given up where the view above needs the room. */
export function shownDockHeight(height: number, windowHeight: number): number {
  const room = windowHeight - FRAME_ROWS_HEIGHT - VIEW_MIN_HEIGHT;
  return Math.max(DOCK_MIN_HEIGHT, Math.min(clampDockHeight(height, windowHeight), Math.round(room)));
}
