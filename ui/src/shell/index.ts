// The only module that talks to the backend.
export { CommandError, errorText, invoke, invokeRaw, isInsideShell } from "./bridge";
export type { CommandArgs } from "./bridge";
export { Channel } from "./channel";
export type { ChannelRef } from "./channel";
export {
  closeWindow,
  isFocused,
  isMaximized,
  minimize,
  onWindowEvent,
  setTitle,
  startDragging,
  startResizing,
  toggleMaximize,
} from "./window";
export type { ResizeEdge, WindowEvents } from "./window";
export type { AvailableUpdate } from "./updater";
export type * from "./types";

// Opener, updater and process calls load on first use from their own files.
export async function openUrl(url: string): Promise<void> {
  return (await import("./opener")).openUrl(url);
}

export async function checkUpdate(): Promise<import("./updater").AvailableUpdate | null> {
  return (await import("./updater")).checkUpdate();
}

export async function downloadAndInstall(): Promise<void> {
  return (await import("./updater")).downloadAndInstall();
}

export async function relaunch(): Promise<void> {
  return (await import("./process")).relaunch();
}
