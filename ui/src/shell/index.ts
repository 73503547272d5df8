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
export type { CheckOptions, DownloadEvent, Update } from "./updater";
export type * from "./types";

// Opener, updater and process calls load on first use from their own files.
export async function openUrl(url: string): Promise<void> {
  return (await import("./opener")).openUrl(url);
}

export async function revealItemInDir(path: string): Promise<void> {
  return (await import("./opener")).revealItemInDir(path);
}

export async function checkUpdate(
  options?: import("./updater").CheckOptions,
): Promise<import("./updater").Update | null> {
  return (await import("./updater")).check(options);
}

export async function relaunch(): Promise<void> {
  return (await import("./process")).relaunch();
}
