// Stand-in until the shared clipboard helper lands.
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("Clipboard access is unavailable");
  await clipboard.writeText(text);
}
