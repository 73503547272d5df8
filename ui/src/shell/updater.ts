import { UPDATER_HANDLER, post } from "./bridge";

/** A release found by the shell's updater. */
export interface AvailableUpdate {
  version: string;
  date: string | null;
  notes: string | null;
  /** The whole feed document, for the page's own checks (its `appId`). */
  feed: unknown;
}

/** Null when there is no newer release; rejects with "Updates are not configured" without a feed. */
export async function checkUpdate(): Promise<AvailableUpdate | null> {
  const answer = await post(UPDATER_HANDLER, { op: "check" });
  return (answer ?? null) as AvailableUpdate | null;
}

/** Downloads, verifies and installs the update found by the last check. */
export async function downloadAndInstall(): Promise<void> {
  await post(UPDATER_HANDLER, { op: "downloadAndInstall" });
}
