import { useEffect, useRef, useState } from "react";
import { loadSessions, saveSessions } from "../../storage/sessions";
import type { Session, SessionsState } from "../../storage/sessions";
import { preferencesStore } from "../../stores";
import { patchSession } from "./sessionsState";

/** The project's sessions, saved after each change; `saved` is false while the last save failed. */
export function useSessions(projectId: string) {
  const [sessions, setSessions] = useState<SessionsState>(() =>
    loadSessions(preferencesStore.getState().preferences, projectId),
  );
  const [saved, setSaved] = useState(true);
  const loaded = useRef(sessions);

  useEffect(() => {
    if (sessions === loaded.current) return;
    setSaved(saveSessions(sessions, projectId));
  }, [sessions, projectId]);

  const updateSession = (id: string, patch: Partial<Session>) => setSessions((state) => patchSession(state, id, patch));
  return { sessions, setSessions, saved, updateSession };
}
