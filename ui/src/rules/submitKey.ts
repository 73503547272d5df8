export type SubmitShortcut = "enter" | "ctrl-enter";

export interface SubmitKeyEvent {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
  nativeEvent?: { isComposing?: boolean };
}

/** Whether this Enter saves the composer's task; any other Enter inserts a line. */
export function isSubmitKey(event: SubmitKeyEvent, shortcut: SubmitShortcut): boolean {
  if (event.key !== "Enter" || event.shiftKey || event.altKey) return false;
  // 229 is what WebKit reports for keys the input method is still handling.
  if (event.isComposing || event.nativeEvent?.isComposing || event.keyCode === 229) return false;
  const command = event.ctrlKey || event.metaKey;
  return shortcut === "ctrl-enter" ? command : !command;
}
