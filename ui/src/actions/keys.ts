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

export function isSettingsKey(event: KeyLike): boolean {
  return isCommandKey(event) && event.key === ",";
}

export function isTerminalKey(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && (event.code === "Backquote" || event.key === "`");
}

/** Whether a key event comes from inside an open dialog. */
export function fromOpenDialog(event: Event): boolean {
  const target = event.target;
  return target instanceof Element && target.closest("dialog[open]") !== null;
}
