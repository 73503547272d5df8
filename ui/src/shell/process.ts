import { PROCESS_HANDLER, post } from "./bridge";

/** Restarts the application (after an installed update). */
export async function relaunch(): Promise<void> {
  await post(PROCESS_HANDLER, { op: "relaunch" });
}
