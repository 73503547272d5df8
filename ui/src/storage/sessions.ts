import { normalizeModelId } from "../rules/modelId";
import { isProviderName } from "../rules/providers";
import type { ProviderName } from "../rules/providers";
import { firstCodePoints } from "../rules/text";
import { newId } from "../rules/ids";
import { LEGACY_MARKER_KEY, SESSIONS_KEY, sessionsKey } from "./keys";
import { readJson, readText, writeJson, writeText } from "./local";
import { SESSION_MODES } from "./preferences";
import type { Preferences, SessionMode } from "./preferences";

export interface Session {
  id: string;
  title: string;
  provider: ProviderName;
  model: string;
  mode: SessionMode;
  messages: string[];
  instructions: string;
  draft?: string;
}

export interface SessionsState {
  sessions: Session[];
  activeId: string;
}

export function makeSession(preferences?: Preferences): Session {
  const provider = preferences?.defaultProvider ?? "Codex";
  return {
    id: newId(),
    title: "New session",
    provider,
    model: normalizeModelId(preferences?.defaultModels[provider] ?? ""),
    mode: preferences?.defaultMode ?? "Build",
    messages: [],
    instructions: preferences?.defaultInstructions ?? "",
  };
}

export function copySession(session: Session): Session {
  return {
    ...session,
    id: newId(),
    title: `${firstCodePoints(session.title, 113)} (copy)`,
    messages: [...session.messages],
  };
}

export function removeSession(state: SessionsState, id: string, preferences?: Preferences): SessionsState {
  const index = state.sessions.findIndex((s) => s.id === id);
  if (index < 0) return state;
  const sessions = state.sessions.filter((s) => s.id !== id);
  if (sessions.length === 0) {
    const fresh = makeSession(preferences);
    return { sessions: [fresh], activeId: fresh.id };
  }
  if (state.activeId !== id) return { sessions, activeId: state.activeId };
  const next = sessions[Math.min(index, sessions.length - 1)]!;
  return { sessions, activeId: next.id };
}

export function sessionToMarkdown(session: Session): string {
  const parts = [`# ${session.title}`, `Agent: ${session.provider}\nMode: ${session.mode}`];
  if (session.model !== "") parts.push(`Model: ${session.model}`);
  if (session.instructions !== "") parts.push(`## Instructions\n\n${session.instructions}`);
  if (session.messages.length > 0) {
    const tasks = session.messages.map((text, i) => `### Task ${i + 1}\n\n${text}`).join("\n\n");
    parts.push(`## Tasks\n\n${tasks}`);
  }
  return `${parts.join("\n\n")}\n`;
}

/** The prompt of a session's solo agent. */
export function sessionPrompt(session: Session): string {
  return `Session mode: ${session.mode}\nInstructions: ${session.instructions}\nTasks:\n${session.messages.join("\n\n")}`;
}

export function isValidSession(value: unknown): value is Session {
  if (value === null || typeof value !== "object") return false;
  const s = value as Record<string, unknown>;
  return (
    typeof s.id === "string" &&
    typeof s.title === "string" &&
    isProviderName(s.provider) &&
    (SESSION_MODES as readonly unknown[]).includes(s.mode) &&
    Array.isArray(s.messages) &&
    s.messages.every((m) => typeof m === "string") &&
    typeof s.instructions === "string" &&
    (s.draft === undefined || typeof s.draft === "string")
  );
}

/** A stored sessions state that passes every test, models normalised; otherwise null. */
export function parseSessionsState(value: unknown): SessionsState | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (!("sessions" in v) || !("activeId" in v)) return null;
  if (!Array.isArray(v.sessions) || v.sessions.length === 0 || !v.sessions.every(isValidSession)) return null;
  const sessions = (v.sessions as Session[]).map((s) => ({ ...s, model: normalizeModelId(s.model) }));
  const activeId = sessions.some((s) => s.id === v.activeId) ? (v.activeId as string) : sessions[0]!.id;
  return { sessions, activeId };
}

function freshState(preferences?: Preferences): SessionsState {
  const session = makeSession(preferences);
  return { sessions: [session], activeId: session.id };
}

function hasContent(state: SessionsState): boolean {
  return state.sessions.some(
    (s) => s.messages.length > 0 || s.instructions !== "" || (s.draft !== undefined && s.draft !== ""),
  );
}

export function loadSessions(preferences: Preferences | undefined, projectId: string): SessionsState {
  const own = parseSessionsState(readJson(sessionsKey(projectId)));
  if (own) return own;
  if (readText(LEGACY_MARKER_KEY) === null) {
    const legacy = parseSessionsState(readJson(SESSIONS_KEY)) ?? freshState(preferences);
    if (hasContent(legacy) && saveSessions(legacy, projectId)) writeText(LEGACY_MARKER_KEY, projectId);
    return legacy;
  }
  return freshState(preferences);
}

export function saveSessions(state: SessionsState, projectId: string): boolean {
  return writeJson(sessionsKey(projectId), state);
}
