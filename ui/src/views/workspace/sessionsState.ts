import type { ProviderName } from "../../rules/providers";
import { firstCodePoints } from "../../rules/text";
import type { Preferences } from "../../storage/preferences";
import { makeSession } from "../../storage/sessions";
import type { Session, SessionsState } from "../../storage/sessions";

export const TITLE_FROM_TASK = 48;

export function activeSession(state: SessionsState): Session {
  return state.sessions.find((s) => s.id === state.activeId) ?? state.sessions[0]!;
}

export function patchSession(state: SessionsState, id: string, patch: Partial<Session>): SessionsState {
  return { ...state, sessions: state.sessions.map((s) => (s.id === id ? { ...s, ...patch } : s)) };
}

/** Puts a session first and makes it active. */
export function addFirst(state: SessionsState, session: Session): SessionsState {
  return { sessions: [session, ...state.sessions], activeId: session.id };
}

export function newSession(preferences: Preferences, provider?: ProviderName, draft?: string): Session {
  const session = makeSession(preferences);
  if (provider) {
    session.provider = provider;
    session.model = preferences.defaultModels[provider];
  }
  if (draft !== undefined) session.draft = draft;
  return session;
}

/** The session with its draft saved as a task; unchanged when the draft is blank. */
export function saveTask(session: Session): Session {
  const text = (session.draft ?? "").trim();
  if (text === "") return session;
  const first = session.messages.length === 0 && session.title === "New session";
  return {
    ...session,
    messages: [...session.messages, text],
    title: first ? firstCodePoints(text, TITLE_FROM_TASK) : session.title,
    draft: "",
  };
}

/**
 * Stops the agents one after another and answers the first failure ("" when all stopped).
 * Each stop clears the store's last error, so it is read after every stop, not at the end.
 */
export async function stopEach<A>(agents: readonly A[], stop: (agent: A) => Promise<void>, lastError: () => string): Promise<string> {
  let first = "";
  for (const agent of agents) {
    await stop(agent);
    if (first === "") first = lastError();
  }
  return first;
}
