export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Ctrl (or Cmd) held, without Alt and Shift. */
export function isCommandKey(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
}

/** The key as key hints spell it: the backquote key by its place, letters in lower case. */
function keyChar(event: KeyLike): string {
  return event.code === "Backquote" ? "`" : event.key.toLowerCase();
}

/** Whether the event is the key a hint such as "Ctrl+O" names: Ctrl (or Cmd) with it, no Alt or Shift. */
export function isShortcut(event: KeyLike, hint: string): boolean {
  return isCommandKey(event) && hint.toLowerCase() === `ctrl+${keyChar(event)}`;
}

export function isTerminalKey(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && (event.code === "Backquote" || event.key === "`");
}

/** Whether a key event comes from inside an open dialog. */
export function fromOpenDialog(event: Event): boolean {
  const target = event.target;
  return target instanceof Element && target.closest("dialog[open]") !== null;
}
