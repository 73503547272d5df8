import type { Terminal } from "@xterm/xterm";

/** The parts of xterm.js 6's buffer line this relies on (not public API). */
interface BufferLineParts {
  _data: Uint32Array;
  length: number;
  isWrapped: boolean;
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
    parts._data instanceof Uint32Array &&
    typeof parts.length === "number" &&
    typeof parts.isWrapped === "boolean" &&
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
 * climbed with them. Where both the old and the copied objects are empty, the cells are copied as
 * xterm.js does and the old objects kept; any line with content is copied by xterm.js itself. The
 * buffer line class is shared by every terminal, so this wraps it once. Another xterm.js version
 * without these parts keeps its own behaviour.
 */
export function keepRecycledLineObjects(term: Terminal): boolean {
  const prototype = bufferLinePrototype(term);
  if (!prototype) return false;
  const copyFrom = prototype.copyFrom as BufferLineParts["copyFrom"] & { [KEEPS_OBJECTS]?: true };
  if (copyFrom[KEEPS_OBJECTS]) return true;
  // Called for every line that scrolls in: no allocation on the plain path.
  const keeping = function (this: BufferLineParts, line: BufferLineParts) {
    const plain =
      isEmpty(line._combined) && isEmpty(line._extendedAttrs) && isEmpty(this._combined) && isEmpty(this._extendedAttrs);
    if (!plain) {
      copyFrom.call(this, line);
      return;
    }
    if (this.length !== line.length) this._data = new Uint32Array(line._data);
    else this._data.set(line._data);
    this.length = line.length;
    this.isWrapped = line.isWrapped;
  };
  prototype.copyFrom = Object.assign(keeping, { [KEEPS_OBJECTS]: true as const });
  return true;
}
