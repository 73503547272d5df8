import { useLayoutEffect, useRef } from "react";
import { create } from "zustand";
import { useStore } from "zustand";
import { ACTIONS, actionForKey, bindAction } from "./actions";
import type { Action, ActionId } from "./actions";
import { fromOpenDialog } from "./keys";

/**
 * The page's commands, one in force per id. The window shows one frame at a time (the home or a
 * project's workspace) and each frame registers what its commands do there over what the stores
 * registered for the whole page; the frame that is up is the context an action applies in.
 */
interface RegistryState {
  actions: Partial<Record<ActionId, Action>>;
}

export const actionRegistry = create<RegistryState>()(() => ({ actions: {} }));

interface Entry {
  owner: symbol;
  action: Action;
}

const stacks = new Map<ActionId, Entry[]>();

function publish(ids: Iterable<ActionId>) {
  const before = actionRegistry.getState().actions;
  let next: Partial<Record<ActionId, Action>> | null = null;
  for (const id of ids) {
    const top = stacks.get(id)?.at(-1)?.action;
    if (top === before[id]) continue;
    next ??= { ...before };
    if (top) next[id] = top;
    else delete next[id];
  }
  if (next) actionRegistry.setState({ actions: next });
}

export interface ActionRegistration {
  /** Replaces this owner's actions of the same ids; unchanged objects change nothing. */
  update(actions: readonly Action[]): void;
  dispose(): void;
}

export function registerActions(actions: readonly Action[]): ActionRegistration {
  const owner = Symbol("actions");
  const ids = actions.map((a) => a.id);
  for (const action of actions) {
    const stack = stacks.get(action.id) ?? [];
    stack.push({ owner, action });
    stacks.set(action.id, stack);
  }
  publish(ids);
  return {
    update(changed) {
      for (const action of changed) {
        const entry = stacks.get(action.id)?.find((e) => e.owner === owner);
        if (entry) entry.action = action;
      }
      publish(changed.map((a) => a.id));
    },
    dispose() {
      for (const id of ids) {
        const stack = stacks.get(id)?.filter((e) => e.owner !== owner) ?? [];
        if (stack.length === 0) stacks.delete(id);
        else stacks.set(id, stack);
      }
      publish(ids);
    },
  };
}

// Stands in for an id not registered yet: a frame registers its commands as it mounts, after its
// first render, and a reader subscribes later still, so a click in between runs what is registered
// by then. One object per id, so that a selector returning it is stable.
const pending = new Map<ActionId, Action>();
function pendingAction(id: ActionId): Action {
  let action = pending.get(id);
  if (!action) {
    action = bindAction(ACTIONS[id], { run: () => actionRegistry.getState().actions[id]?.run() });
    pending.set(id, action);
  }
  return action;
}

/** The action in force now (for menus built when they open). */
export function actionOf(id: ActionId): Action {
  return actionRegistry.getState().actions[id] ?? pendingAction(id);
}

/** The action in force, re-rendering only when that one changes. */
export function useAction(id: ActionId): Action {
  return useStore(actionRegistry, (s) => s.actions[id] ?? pendingAction(id));
}

export type Behaviour = Pick<Action, "run" | "enabled" | "shown">;

/**
 * Registers a component's commands while it is mounted. `run` is read at each use, so the
 * component may hand fresh closures on every render; an action is rebuilt only when its
 * `enabled` or `shown` changes.
 */
export function useRegisterActions(behaviours: Partial<Record<ActionId, Behaviour>>): void {
  const latest = useRef(behaviours);
  latest.current = behaviours;
  const registration = useRef<{ handle: ActionRegistration; actions: Map<ActionId, Action> } | null>(null);

  const build = (id: ActionId, b: Behaviour): Action => {
    const action = bindAction(ACTIONS[id], { run: () => latest.current[id]?.run() });
    if (b.enabled !== undefined) action.enabled = b.enabled;
    if (b.shown !== undefined) action.shown = b.shown;
    return action;
  };

  useLayoutEffect(() => {
    const entries = Object.entries(latest.current) as [ActionId, Behaviour][];
    const actions = new Map(entries.map(([id, b]) => [id, build(id, b)]));
    registration.current = { handle: registerActions([...actions.values()]), actions };
    return () => {
      registration.current?.handle.dispose();
      registration.current = null;
    };
    // Registered once; what changes later goes through the effect below.
  }, []);

  useLayoutEffect(() => {
    const current = registration.current;
    if (!current) return;
    const changed: Action[] = [];
    for (const [id, b] of Object.entries(behaviours) as [ActionId, Behaviour][]) {
      const old = current.actions.get(id);
      if (old && old.enabled === b.enabled && old.shown === b.shown) continue;
      const action = build(id, b);
      current.actions.set(id, action);
      changed.push(action);
    }
    if (changed.length > 0) current.handle.update(changed);
  });
}

/** The one key listener of the page: runs the enabled action in force whose key was pressed. */
export function dispatchActionKey(event: KeyboardEvent): void {
  if (event.defaultPrevented || fromOpenDialog(event)) return;
  const actions = Object.values(actionRegistry.getState().actions);
  const action = actionForKey(actions, event);
  if (!action) return;
  if (!action.keepsDefault) event.preventDefault();
  action.run();
}

// One listener for the page: a copy of this module loaded again (as tests do) takes its place.
const LISTENER = Symbol.for("movane.actionKeys");
if (typeof window !== "undefined") {
  const slot = window as unknown as Record<symbol, ((event: KeyboardEvent) => void) | undefined>;
  const before = slot[LISTENER];
  if (before) window.removeEventListener("keydown", before);
  slot[LISTENER] = dispatchActionKey;
  window.addEventListener("keydown", dispatchActionKey);
}
