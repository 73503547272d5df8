import type { Board } from "../shell";

/** Deep equality of JSON values (what the backend answers). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => sameJson(item, other[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((k) => k in right && sameJson(left[k], right[k]));
}

function shareList<T extends { id: string }>(previous: readonly T[], next: T[]): T[] {
  const before = new Map(previous.map((item) => [item.id, item]));
  let changed = previous.length !== next.length;
  const shared = next.map((item, i) => {
    const old = before.get(item.id);
    const kept = old !== undefined && sameJson(old, item) ? old : item;
    if (kept !== previous[i]) changed = true;
    return kept;
  });
  return changed ? shared : (previous as T[]);
}

/**
 * The next snapshot, keeping every agent, task, request and list that did not change as the
 * previous object, and the previous board itself when nothing changed: the board is polled every
 * few seconds, and views that select an unchanged part are then not rendered again.
 */
export function shareBoard(previous: Board | undefined, next: Board): Board {
  if (previous === undefined) return next;
  const shared: Board = {
    ...next,
    settings: sameJson(previous.settings, next.settings) ? previous.settings : next.settings,
    tasks: shareList(previous.tasks, next.tasks),
    agents: shareList(previous.agents, next.agents),
    requests: shareList(previous.requests, next.requests),
    events: sameJson(previous.events, next.events) ? previous.events : next.events,
  };
  const keys = Object.keys(shared) as (keyof Board)[];
  const unchanged =
    keys.length === Object.keys(previous).length && keys.every((k) => shared[k] === previous[k]);
  return unchanged ? previous : shared;
}
