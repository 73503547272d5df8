import { ACTIONS, spacedKey } from "../../actions/actions";
import type { ShellOption } from "../../shell";
import type { ProviderName } from "../../rules/providers";
import type { Preferences } from "../../storage/preferences";

export type GroupId = "sessions" | "accounts" | "workspace" | "usage" | "updates" | "terminal" | "keyboard";

export interface Choice {
  value: string | number;
  label: string;
}

export type Control =
  | { kind: "select"; key: keyof Preferences; choices: (ctx: RowContext) => Choice[]; disabledWhen?: (p: Preferences) => boolean }
  | { kind: "switch"; key: keyof Preferences; disabledWhen?: (p: Preferences) => boolean }
  | { kind: "model"; provider: ProviderName }
  | { kind: "instructions" }
  | { kind: "kiro" }
  | { kind: "updates" }
  | { kind: "keys"; text: (p: Preferences) => string };

export interface SettingsRow {
  id: string;
  label: string;
  description: string;
  control: Control;
}

export interface SettingsGroup {
  id: GroupId;
  heading: string;
  description: string;
  rows: SettingsRow[];
}

export interface RowContext {
  shells: readonly ShellOption[];
}

const PROVIDERS: readonly ProviderName[] = ["Codex", "Claude Code", "Kiro"];
const px = (sizes: readonly number[]): Choice[] => sizes.map((n) => ({ value: n, label: `${n}px` }));
const same = (values: readonly string[]) => () => values.map((v) => ({ value: v, label: v }));
const autoOff = (p: Preferences) => !p.usageAutoRefresh;

export const SETTINGS_GROUPS: readonly SettingsGroup[] = [
  {
    id: "sessions",
    heading: "Session defaults",
    description: "Starting preferences for new sessions. Existing sessions keep their own agent, mode, and instructions.",
    rows: [
      {
        id: "defaultProvider",
        label: "Default coding agent",
        description: "Choose the agent selected when you create a session.",
        control: { kind: "select", key: "defaultProvider", choices: same(PROVIDERS) },
      },
      ...PROVIDERS.map(
        (provider): SettingsRow => ({
          id: `model-${provider}`,
          label: `${provider} model`,
          description: "Default model for new sessions with this provider. Existing sessions keep their selection.",
          control: { kind: "model", provider },
        }),
      ),
      {
        id: "defaultMode",
        label: "Default session mode",
        description: "Start new sessions in Build, Plan, or Review mode.",
        control: { kind: "select", key: "defaultMode", choices: same(["Build", "Plan", "Review"]) },
      },
      {
        id: "submitShortcut",
        label: "Save task shortcut",
        description: "Choose how the composer saves a task. This does not start agent execution.",
        control: {
          kind: "select",
          key: "submitShortcut",
          choices: () => [
            { value: "enter", label: "Enter" },
            { value: "ctrl-enter", label: "Ctrl + Enter" },
          ],
        },
      },
      {
        id: "defaultInstructions",
        label: "Default instructions",
        description: "Copy these instructions into each new session. You can then edit them per session.",
        control: { kind: "instructions" },
      },
    ],
  },
  {
    id: "accounts",
    heading: "AI accounts",
    description: "Connect Kiro through its official CLI. Kiro handles authentication and subscription credits.",
    rows: [
      {
        id: "kiro-account",
        label: "Kiro account",
        description: "Requires Kiro CLI V3. Login runs in a local terminal. Monthly credit usage appears in the footer.",
        control: { kind: "kiro" },
      },
    ],
  },
  {
    id: "workspace",
    heading: "Workspace",
    description: "Adjust panel visibility and desktop appearance. Changes apply immediately and stay on this device.",
    rows: [
      {
        id: "sidebarVisible",
        label: "Show sidebar",
        description: "Keep workspace navigation and sessions visible.",
        control: { kind: "switch", key: "sidebarVisible" },
      },
      {
        id: "contextVisible",
        label: "Show context panel",
        description: "Show instructions and changes beside your coding session.",
        control: { kind: "switch", key: "contextVisible" },
      },
      {
        id: "terminalVisible",
        label: "Show terminal panel",
        description: "Open a local shell in the workspace. Hiding the panel keeps shells running.",
        control: { kind: "switch", key: "terminalVisible" },
      },
      {
        id: "chromeFontSize",
        label: "Title and footer text size",
        description: "Set the text size in the custom title bar and bottom status bar.",
        control: { kind: "select", key: "chromeFontSize", choices: () => px([11, 12, 13, 14]) },
      },
      {
        id: "reduceMotion",
        label: "Reduce interface motion",
        description: "Disable interface animations. Your system's reduced-motion preference is also respected.",
        control: { kind: "switch", key: "reduceMotion" },
      },
    ],
  },
  {
    id: "usage",
    heading: "Usage limits",
    description: "Monitor Codex, Claude Code, and Kiro account usage. Manage sign-ins in the provider’s CLI.",
    rows: [
      {
        id: "showCodexUsage",
        label: "Show Codex usage",
        description: "Show Codex plan limits and reset times in the footer. Hiding it stops its background checks.",
        control: { kind: "switch", key: "showCodexUsage" },
      },
      {
        id: "showClaudeUsage",
        label: "Show Claude usage",
        description: "Show Claude plan limits and reset times in the footer. Hiding it stops its background checks.",
        control: { kind: "switch", key: "showClaudeUsage" },
      },
      {
        id: "showKiroUsage",
        label: "Show Kiro usage",
        description:
          "Show monthly credits, remaining balance, and reset time in the footer. Hiding it stops its background checks.",
        control: { kind: "switch", key: "showKiroUsage" },
      },
      {
        id: "usageAutoRefresh",
        label: "Automatic usage checks",
        description: "Refresh usage limits in the background. An initial check still runs when an indicator mounts.",
        control: { kind: "switch", key: "usageAutoRefresh" },
      },
      {
        id: "usageRefreshMinutes",
        label: "Refresh interval",
        description: "How often visible usage indicators check for updated limits.",
        control: {
          kind: "select",
          key: "usageRefreshMinutes",
          choices: () => [1, 5, 10, 15].map((n) => ({ value: n, label: `${n} minute${n === 1 ? "" : "s"}` })),
          disabledWhen: autoOff,
        },
      },
      {
        id: "usageRefreshOnFocus",
        label: "Refresh when returning to the app",
        description: "Check usage on window focus when the last check is at least a minute old.",
        control: { kind: "switch", key: "usageRefreshOnFocus", disabledWhen: autoOff },
      },
    ],
  },
  {
    id: "updates",
    heading: "App updates",
    description: "Install signed Movane releases and keep your local workspace up to date.",
    rows: [
      {
        id: "autoCheckUpdates",
        label: "Check for updates automatically",
        description:
          "Check after launch, every hour, and when returning to the app. Installation starts only when you choose Install and restart.",
        control: { kind: "switch", key: "autoCheckUpdates" },
      },
      {
        id: "checkUpdates",
        label: "Movane updates",
        description: "See the installed version, release notes, and available updates.",
        control: { kind: "updates" },
      },
    ],
  },
  {
    id: "terminal",
    heading: "Terminal",
    description:
      "Local shells use Linux pseudo-terminals. New terminals start in the selected project folder. Shell changes apply to new tabs; font size and scrollback apply immediately.",
    rows: [
      {
        id: "terminalShell",
        label: "Default shell",
        description:
          "Automatic selects your login shell, then bash, zsh, fish or sh. An unavailable shell reports an error so you can choose another.",
        control: {
          kind: "select",
          key: "terminalShell",
          choices: ({ shells }) => [
            { value: "auto", label: "Automatic" },
            ...shells.map((s) => ({ value: s.id, label: s.label })),
          ],
        },
      },
      {
        id: "terminalFontSize",
        label: "Terminal text size",
        description: "Set the monospace text size for every terminal tab.",
        control: { kind: "select", key: "terminalFontSize", choices: () => px([11, 12, 13, 14, 16, 18]) },
      },
      {
        id: "terminalScrollback",
        label: "Scrollback history",
        description:
          "Maximum retained lines per terminal. Output stays in memory until the tab closes or the app restarts.",
        control: {
          kind: "select",
          key: "terminalScrollback",
          choices: () => [1000, 5000, 10000, 20000].map((n) => ({ value: n, label: `${n.toLocaleString()} lines` })),
        },
      },
    ],
  },
  {
    id: "keyboard",
    heading: "Keyboard shortcuts",
    description: "Quick access to your workspace. Change the task shortcut under Session defaults.",
    rows: [
      {
        id: "shortcut-settings",
        label: "Open settings",
        description: "Available even when the sidebar is hidden.",
        control: { kind: "keys", text: () => spacedKey(ACTIONS.settings) },
      },
      {
        id: "shortcut-terminal",
        label: ACTIONS.toggleTerminal.label,
        description: "Show or hide the terminal panel.",
        control: { kind: "keys", text: () => spacedKey(ACTIONS.toggleTerminal) },
      },
      {
        id: "shortcut-terminal-copy",
        label: "Copy terminal selection",
        description: "Ctrl+C also copies when text is selected. Without a selection, Ctrl+C interrupts the running command.",
        control: { kind: "keys", text: () => "Ctrl + Shift + C" },
      },
      {
        id: "shortcut-terminal-paste",
        label: "Paste into terminal",
        description: "Paste at the shell prompt. Ctrl+Shift+V is also supported.",
        control: { kind: "keys", text: () => "Ctrl + V" },
      },
      {
        id: "shortcut-task",
        label: "Save task",
        description: "Save the current composer text to this session.",
        control: { kind: "keys", text: (p) => (p.submitShortcut === "ctrl-enter" ? "Ctrl + Enter" : "Enter") },
      },
      {
        id: "shortcut-newline",
        label: "Insert a new line",
        description: "Continue writing in the composer.",
        control: { kind: "keys", text: (p) => (p.submitShortcut === "ctrl-enter" ? "Enter" : "Shift + Enter") },
      },
      {
        id: "shortcut-dismiss",
        label: "Dismiss menu or dialog",
        description: "Close an open context menu or session dialog.",
        control: { kind: "keys", text: () => "Esc" },
      },
    ],
  },
];

/** The groups to show: the selected one without a search, else every group with its matching rows. */
export function visibleGroups(selected: GroupId, search: string): SettingsGroup[] {
  const query = search.trim().toLowerCase();
  if (query === "") return SETTINGS_GROUPS.filter((g) => g.id === selected);
  return SETTINGS_GROUPS.map((group) => ({
    ...group,
    rows: group.rows.filter((row) =>
      [group.heading, row.label, row.description].join(" ").toLowerCase().includes(query),
    ),
  })).filter((group) => group.rows.length > 0);
}
