import { normalizeModelId } from "../rules/modelId";
import type { ProviderName } from "../rules/providers";
import type { SubmitShortcut } from "../rules/submitKey";
import { firstCodePoints } from "../rules/text";
import { PREFERENCES_KEY } from "./keys";
import { readText, writeJson } from "./local";

export type SessionMode = "Build" | "Plan" | "Review";
export const SESSION_MODES: readonly SessionMode[] = ["Build", "Plan", "Review"];

// Shell ids of the backend's `terminal_shells` answer; "default" is read but not offered.
export const TERMINAL_SHELLS = ["auto", "bash", "zsh", "fish", "sh", "powershell", "default"] as const;
export type TerminalShellPreference = (typeof TERMINAL_SHELLS)[number];

export interface Preferences {
  defaultProvider: ProviderName;
  defaultModels: Record<ProviderName, string>;
  defaultMode: SessionMode;
  defaultInstructions: string;
  submitShortcut: SubmitShortcut;
  sidebarVisible: boolean;
  contextVisible: boolean;
  terminalVisible: boolean;
  chromeFontSize: 11 | 12 | 13 | 14;
  reduceMotion: boolean;
  terminalShell: TerminalShellPreference;
  terminalFontSize: 11 | 12 | 13 | 14 | 16 | 18;
  terminalScrollback: 1000 | 5000 | 10000 | 20000;
  terminalHeight: number;
  showClaudeUsage: boolean;
  showCodexUsage: boolean;
  showKiroUsage: boolean;
  usageAutoRefresh: boolean;
  usageRefreshMinutes: 1 | 5 | 10 | 15;
  usageRefreshOnFocus: boolean;
  autoCheckUpdates: boolean;
}

export const INSTRUCTIONS_LIMIT = 8000;
export const TERMINAL_HEIGHT_MIN = 140;
export const TERMINAL_HEIGHT_MAX = 700;

export function defaultPreferences(): Preferences {
  return {
    defaultProvider: "Codex",
    defaultModels: { Codex: "", "Claude Code": "", Kiro: "" },
    defaultMode: "Build",
    defaultInstructions: "",
    submitShortcut: "enter",
    sidebarVisible: true,
    contextVisible: true,
    terminalVisible: false,
    chromeFontSize: 12,
    reduceMotion: false,
    terminalShell: "auto",
    terminalFontSize: 12,
    terminalScrollback: 5000,
    terminalHeight: 240,
    showClaudeUsage: true,
    showCodexUsage: true,
    showKiroUsage: true,
    usageAutoRefresh: true,
    usageRefreshMinutes: 5,
    usageRefreshOnFocus: true,
    autoCheckUpdates: true,
  };
}

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function clampTerminalHeight(value: unknown, fallback = 240): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(TERMINAL_HEIGHT_MAX, Math.max(TERMINAL_HEIGHT_MIN, Math.round(value)));
}

function models(value: unknown): Record<ProviderName, string> {
  const source = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    Codex: normalizeModelId(source["Codex"]),
    "Claude Code": normalizeModelId(source["Claude Code"]),
    Kiro: normalizeModelId(source["Kiro"]),
  };
}

/** Every field checked on its own: a stored value outside its allowed values becomes the default. */
export function normalizePreferences(value: unknown): Preferences {
  const d = defaultPreferences();
  const v =
    value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return {
    defaultProvider: oneOf(v.defaultProvider, ["Codex", "Claude Code", "Kiro"] as const, d.defaultProvider),
    defaultModels: models(v.defaultModels),
    defaultMode: oneOf(v.defaultMode, SESSION_MODES, d.defaultMode),
    defaultInstructions:
      typeof v.defaultInstructions === "string" ? firstCodePoints(v.defaultInstructions, INSTRUCTIONS_LIMIT) : "",
    submitShortcut: oneOf(v.submitShortcut, ["enter", "ctrl-enter"] as const, d.submitShortcut),
    sidebarVisible: bool(v.sidebarVisible, d.sidebarVisible),
    contextVisible: bool(v.contextVisible, d.contextVisible),
    terminalVisible: bool(v.terminalVisible, d.terminalVisible),
    chromeFontSize: oneOf(v.chromeFontSize, [11, 12, 13, 14] as const, d.chromeFontSize),
    reduceMotion: bool(v.reduceMotion, d.reduceMotion),
    terminalShell: oneOf(v.terminalShell, TERMINAL_SHELLS, d.terminalShell),
    terminalFontSize: oneOf(v.terminalFontSize, [11, 12, 13, 14, 16, 18] as const, d.terminalFontSize),
    terminalScrollback: oneOf(v.terminalScrollback, [1000, 5000, 10000, 20000] as const, d.terminalScrollback),
    terminalHeight: clampTerminalHeight(v.terminalHeight, d.terminalHeight),
    showClaudeUsage: bool(v.showClaudeUsage, d.showClaudeUsage),
    showCodexUsage: bool(v.showCodexUsage, d.showCodexUsage),
    showKiroUsage: bool(v.showKiroUsage, d.showKiroUsage),
    usageAutoRefresh: bool(v.usageAutoRefresh, d.usageAutoRefresh),
    usageRefreshMinutes: oneOf(v.usageRefreshMinutes, [1, 5, 10, 15] as const, d.usageRefreshMinutes),
    usageRefreshOnFocus: bool(v.usageRefreshOnFocus, d.usageRefreshOnFocus),
    autoCheckUpdates: bool(v.autoCheckUpdates, d.autoCheckUpdates),
  };
}

function wideWindow(): boolean {
  try {
    return window.matchMedia("(min-width: 1000px)").matches;
  } catch {
    return true;
  }
}

/** The stored preferences; with nothing readable, the defaults with the context panel by window width. */
export function loadPreferences(): Preferences {
  const text = readText(PREFERENCES_KEY);
  if (text !== null) {
    try {
      return normalizePreferences(JSON.parse(text));
    } catch {
      // unparsable: as if nothing were stored
    }
  }
  return { ...defaultPreferences(), contextVisible: wideWindow() };
}

export function savePreferences(preferences: Preferences): boolean {
  return writeJson(PREFERENCES_KEY, preferences);
}
