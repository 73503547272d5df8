import { OPENER_HANDLER, post } from "./bridge";

/** Opens an http(s), mailto or tel address in the system browser; anything else is refused. */
export async function openUrl(url: string): Promise<void> {
  await post(OPENER_HANDLER, { url });
}
