import type { Terminal } from "@xterm/xterm";

/** The parts of xterm.js 6's buffer line this relies on (not public API). */
interface BufferLineParts {
  _combined: object;
  _extendedAttrs: object;
  copyFrom(line: BufferLineParts): void;
}

interface CoreParts {
  buffer?: { lines?: { get?(index: number): unknown } };
}

const KEEPS_OBJECTS = Symbol("keepsRecycledLineObjects");

function lineParts(line: unknown): line is BufferLineParts {
  const parts = line as Partial<BufferLineParts> | undefined;
  return (
    typeof parts?.copyFrom === "function" &&
    typeof parts._combined === "object" &&
    parts._combined !== null &&
    typeof parts._extendedAttrs === "object" &&
    parts._extendedAttrs !== null
  );
}

function bufferLinePrototype(term: Terminal): BufferLineParts | null {
  const core = (term as unknown as { _core?: CoreParts })._core;
  const line = core?.buffer?.lines?.get?.(0);
  if (!lineParts(line)) return null;
  const prototype = Object.getPrototypeOf(line) as Partial<BufferLineParts> | null;
  if (typeof prototype?.copyFrom !== "function") return null;
  return prototype as BufferLineParts;
}

function isEmpty(object: object): boolean {
  for (const _ in object) return false;
  return true;
}

/**
 * Once the scrollback is full, every line that scrolls in reuses the oldest line and copies a
 * blank line into it, and xterm.js gives the reused line two new objects for its combined
 * characters and extended attributes each time. The reused line has long been in the old
 * generation, so the two objects it drops are old garbage only a full collection frees: under
 * steady output that was thousands a second, and between full collections the page's memory
 * climbed with them. Where both the old and the copied objects are empty the old ones are kept
 * (the new empty ones then die young); any line with content is copied as xterm.js does. The
 * buffer line class is shared by every terminal, so this wraps it once. Another xterm.js version
 * without these parts keeps its own behaviour.
 */
export function keepRecycledLineObjects(term: Terminal): boolean {
  const prototype = bufferLinePrototype(term);
  if (!prototype) return false;
  const copyFrom = prototype.copyFrom as BufferLineParts["copyFrom"] & { [KEEPS_OBJECTS]?: true };
  if (copyFrom[KEEPS_OBJECTS]) return true;
  const keeping = function (this: BufferLineParts, line: BufferLineParts) {
    const combined = this._combined;
    const extendedAttrs = this._extendedAttrs;
    copyFrom.call(this, line);
    if (isEmpty(combined) && isEmpty(this._combined)) this._combined = combined;
    if (isEmpty(extendedAttrs) && isEmpty(this._extendedAttrs)) this._extendedAttrs = extendedAttrs;
  };
  prototype.copyFrom = Object.assign(keeping, { [KEEPS_OBJECTS]: true as const });
  return true;
}
