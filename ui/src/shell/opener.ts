import { OPENER_HANDLER, post } from "./bridge";

/** Opens an http(s), mailto or tel address in the system browser; anything else is refused. */
export async function openUrl(url: string): Promise<void> {
  await post(OPENER_HANDLER, { url });
}

/** Shows a file or folder selected in the user's file manager, or opens its folder. */
export async function revealItemInDir(path: string): Promise<void> {
  await post(OPENER_HANDLER, { op: "revealItemInDir", path });
}
