import { isInsideShell, openUrl } from "../shell";

const OPENABLE = /^(https?:\/\/|mailto:|tel:)/i;

/** Opens a web address in the user's browser; rejects when it cannot. */
export async function openLink(address: string): Promise<void> {
  if (!OPENABLE.test(address)) throw new Error(`Cannot open ${address}`);
  if (isInsideShell()) {
    await openUrl(address);
    return;
  }
  window.open(address, "_blank", "noopener");
}
