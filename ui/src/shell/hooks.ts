// The functions the backend calls on the page (`window.__movane`).
// Imports nothing: channel.ts builds on it, and types.ts and bridge.ts on channel.ts.

export interface MovaneHooks {
  channel(id: number, message: unknown): void;
  /** A terminal's output: the first `length` bytes of an array the caller reuses once this returns. */
  channelData(id: number, bytes: Uint8Array, length: number): void;
  windowEvent(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    __movane?: MovaneHooks;
  }
}

type ChannelListener = (message: unknown) => void;
type WindowListener = (payload: unknown) => void;

const channels = new Map<number, ChannelListener>();
const windowListeners = new Map<string, Set<WindowListener>>();

const hooks: MovaneHooks = {
  channel(id, message) {
    // A message for an id the page let go is dropped.
    channels.get(id)?.(message);
  },
  channelData(id, bytes, length) {
    // Copied out first: the array is filled anew for the next event. Through `channel`, so that
    // whoever wraps it sees output too.
    this.channel(id, { type: "data", data: bytes.slice(0, length) });
  },
  windowEvent(name, payload) {
    for (const listener of [...(windowListeners.get(name) ?? [])]) listener(payload);
  },
};

export function installHooks(): void {
  if (typeof window !== "undefined" && window.__movane !== hooks) window.__movane = hooks;
}

export function registerChannel(id: number, listener: ChannelListener): void {
  installHooks();
  channels.set(id, listener);
}

export function unregisterChannel(id: number): void {
  channels.delete(id);
}

export function isChannelRegistered(id: number): boolean {
  return channels.has(id);
}

export function addWindowListener(name: string, listener: WindowListener): () => void {
  installHooks();
  let set = windowListeners.get(name);
  if (!set) {
    set = new Set();
    windowListeners.set(name, set);
  }
  set.add(listener);
  return () => {
    windowListeners.get(name)?.delete(listener);
  };
}

installHooks();
