import type { TerminalTab } from "../../stores/terminalStore";

/** The caption of a dock tab: its fixed label, else the shell until the shell names a title. */
export function tabCaption(tab: TerminalTab): string {
  if (tab.label) return tab.label;
  return tab.title === "Terminal" ? tab.shell : tab.title;
}

/** "Exit 3" for an exited tab, "Exit" when the code is unknown, nothing otherwise. */
export function exitCaption(tab: TerminalTab): string {
  if (tab.status !== "exited") return "";
  return tab.code === null ? "Exit" : `Exit ${tab.code}`;
}

export function tabTooltip(tab: TerminalTab): string {
  return [tab.shell, tab.cwd || "Default directory", tab.status].join(" · ");
}

/** The tab the dock shows: the active one when it is a shell tab of the project, else the last. */
export function shownTabId(shellTabs: readonly TerminalTab[], activeId: string | null): string | null {
  if (shellTabs.some((t) => t.id === activeId)) return activeId;
  return shellTabs[shellTabs.length - 1]?.id ?? null;
}
