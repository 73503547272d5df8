import { isPageKey } from "../actions/actions";
import type { ShellOption } from "../shell";
import { firstCodePoints } from "./text";

export const TAB_LIMIT = 12;

// Labels for a title that names a shell program, when `terminal_shells` has no entry for it.
const SHELL_LABELS: Record<string, string> = {
  bash: "Bash",
  zsh: "Zsh",
  fish: "Fish",
  sh: "sh",
  pwsh: "PowerShell",
  powershell: "PowerShell",
};

/** A shell's window title as a tab title: a shell program's label, else the title cut to 100. */
export function tabTitle(title: string, shells: readonly ShellOption[] = []): string {
  const name = (title.replace(/\\/g, "/").split("/").pop() ?? "").toLowerCase();
  const id = name === "pwsh" ? "powershell" : name;
  const detected = shells.find((s) => s.id === id || (s.path.split("/").pop() ?? "").toLowerCase() === name);
  if (name !== "" && (detected || SHELL_LABELS[name])) return detected?.label ?? SHELL_LABELS[name]!;
  return title === "" ? "Terminal" : firstCodePoints(title, 100);
}

/** The grey line printed when a terminal's process ends. */
export function exitLine(code: number | null): string {
  return `\r\n\x1b[90m[Process exited${code === null ? "" : ` with code ${code}`} ]\x1b[0m\r\n`;
}

export function startFailureLine(error: string): string {
  return `\r\nUnable to start terminal: ${error}\r\n`;
}

export interface KeyDecision {
  /** Whether the emulator handles the key. */
  handled: boolean;
  action?: "copy" | "paste";
}

/** Which keys the emulator leaves to the page's commands, and which it turns into clipboard actions. */
export function terminalKey(
  event: Pick<KeyboardEvent, "type" | "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey"> & { altKey?: boolean },
  hasSelection: boolean,
): KeyDecision {
  if (event.type !== "keydown") return { handled: true };
  const ctrl = event.ctrlKey || event.metaKey;
  if (!ctrl) return { handled: true };
  if (isPageKey({ ...event, altKey: event.altKey ?? false })) return { handled: false };
  const key = event.key.toLowerCase();
  if (key === "c" && (event.shiftKey || hasSelection)) return { handled: false, action: "copy" };
  if (key === "v") return event.shiftKey ? { handled: false, action: "paste" } : { handled: false };
  return { handled: true };
}

/** The tab to show after closing one: the current project's tab at its place, else its last. */
export function nextActiveTab<T extends { id: string; projectId: string }>(
  remaining: readonly T[],
  closedIndex: number,
  projectId: string | null,
): string | null {
  const own = remaining.map((t, i) => ({ t, i })).filter(({ t }) => t.projectId === projectId);
  if (own.length === 0) return null;
  return (own.find(({ i }) => i >= closedIndex) ?? own[own.length - 1]!).t.id;
}
