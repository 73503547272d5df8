import type { ChatMessage, LeaderChatPoll, LeaderChatSnapshot } from "../../shell";

function sameMessage(a: ChatMessage, b: ChatMessage): boolean {
  return a.id === b.id && a.role === b.role && a.text === b.text && a.provider === b.provider;
}

/**
 * The new items, with every message equal to the one of the same id before kept as that same
 * object (the list itself too when nothing changed), so unchanged messages are not rendered again.
 */
export function keepUnchanged(before: readonly ChatMessage[], after: ChatMessage[]): ChatMessage[] {
  const byId = new Map(before.map((m) => [m.id, m]));
  let changed = before.length !== after.length;
  const items = after.map((m, i) => {
    const kept = byId.get(m.id);
    if (kept && sameMessage(kept, m)) {
      if (before[i] !== kept) changed = true;
      return kept;
    }
    changed = true;
    return m;
  });
  return changed ? items : (before as ChatMessage[]);
}

/** The snapshot after a poll answer; an answer without items keeps the last ones. */
export function nextSnapshot(before: LeaderChatSnapshot | null, answer: LeaderChatPoll): LeaderChatSnapshot {
  const items = answer.items === undefined ? (before?.items ?? []) : keepUnchanged(before?.items ?? [], answer.items);
  if (before && items === before.items && answer.busy === before.busy) return before;
  return { items, busy: answer.busy };
}
