export const PREFERENCES_KEY = "tarvix-agentic.preferences.v1";
export const SESSIONS_KEY = "tarvix-agentic.workspace.v1";
export const LEGACY_MARKER_KEY = `${SESSIONS_KEY}.legacy-project`;
export const LAST_PROJECT_KEY = "tarvix-agentic.project.v1";
export const LEADER_DRAFT_PREFIX = "tarvix-agentic.leader-draft";

export function sessionsKey(projectId: string): string {
  return `${SESSIONS_KEY}.${projectId}`;
}

export function leaderDraftKey(projectId: string): string {
  return `${LEADER_DRAFT_PREFIX}.${projectId}`;
}
