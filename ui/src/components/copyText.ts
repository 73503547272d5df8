export const CLIPBOARD_UNAVAILABLE = "Clipboard access is unavailable";

/** Writes the text to the system clipboard. */
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (!clipboard?.writeText) throw new Error(CLIPBOARD_UNAVAILABLE);
  await clipboard.writeText(text);
}
