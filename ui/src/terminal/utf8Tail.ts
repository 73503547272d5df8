/**
 * Keeps a character whose UTF-8 bytes a data event splits across two events in one piece.
 * xterm.js's decoder keeps such a partial character for the next write, but drops it when one
 * of the kept continuation bytes is 0x80 (U+20000 is F0 A0 80 80, the dash "—" is E2 80 94),
 * so the emulator is only ever handed whole characters. The emulator would hold the partial
 * character back until the next write anyway, so nothing shows later than before.
 */
const NOTHING = new Uint8Array(0);

export class Utf8Tail {
  private held: Uint8Array = NOTHING;

  /** The bytes to write now: what was held, then `bytes` up to a trailing partial character. */
  take(bytes: Uint8Array): Uint8Array {
    const joined = this.held.length ? concat(this.held, bytes) : bytes;
    const end = completeEnd(joined);
    if (end === joined.length) {
      this.held = NOTHING;
      return joined;
    }
    this.held = joined.slice(end);
    return joined.subarray(0, end);
  }

  /** Whatever is held (a stream that ended inside a character), for the emulator to judge. */
  flush(): Uint8Array {
    const rest = this.held;
    this.held = NOTHING;
    return rest;
  }
}

/** Where the trailing partial UTF-8 character of `bytes` starts (its length when there is none). */
export function completeEnd(bytes: Uint8Array): number {
  const length = bytes.length;
  for (let start = length - 1; start >= Math.max(0, length - 3); start--) {
    const byte = bytes[start]!;
    if ((byte & 0xc0) === 0x80) continue; // a continuation byte: its lead is further back
    const needed = byte >= 0xf0 && byte <= 0xf7 ? 4 : byte >= 0xe0 && byte <= 0xef ? 3 : byte >= 0xc0 && byte <= 0xdf ? 2 : 1;
    return length - start < needed ? start : length;
  }
  return length;
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}
