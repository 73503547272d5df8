import type { OutputAcks } from "./acks";
import { completeEnd } from "./utf8Tail";

/**
 * Hands one terminal's output to its emulator. xterm.js parses what it holds in slices of up to
 * 12 ms, and a page runs one task at a time, so a terminal that floods holds back every other
 * terminal's output and frames for a slice. Right after a keystroke in another terminal, the
 * flooding one is therefore handed small pieces, each in a task of its own, so the echo's data
 * event and frame come between two pieces instead of after a slice.
 */

// Kept inside the emulator while nobody waits for an echo: refilled from its own write callbacks,
// so a flood still parses in whole slices.
export const AHEAD_BYTES = 65536;
// A piece while another terminal waits for an echo: well under a millisecond of parsing.
export const YIELD_BYTES = 16384;
// How long after a keystroke its terminal's output goes first; an echo takes a few milliseconds.
export const ECHO_WAIT_MS = 150;

export interface OutputTarget {
  write(data: string | Uint8Array, parsed?: () => void): void;
}

/** Runs a function in a task of its own; `close` lets go of what it holds. */
export interface Later {
  (run: () => void): void;
  close?(): void;
}

/** A task of its own (a message port, so that no timer nesting delays it). */
export function nextTask(): Later {
  if (typeof MessageChannel === "undefined") return (run) => void setTimeout(run, 0);
  const channel = new MessageChannel();
  const waiting: (() => void)[] = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  // A port with a listener lives as long as the page: each closed terminal would keep its pair.
  return Object.assign(
    (run: () => void) => {
      waiting.push(run);
      channel.port2.postMessage(null);
    },
    {
      close() {
        waiting.length = 0;
        channel.port1.close();
        channel.port2.close();
      },
    },
  );
}

/** Which terminal, if any, waits for the echo of a keystroke. One for the whole page. */
export class EchoPriority {
  private typing: object | null = null;
  private until = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  typed(feed: object): void {
    this.typing = feed;
    this.until = this.now() + ECHO_WAIT_MS;
  }

  /** `feed` closed: nothing keeps it, and nobody waits for its echo any more. */
  closed(feed: object): void {
    if (this.typing === feed) this.typing = null;
  }

  /** Whether `feed` should give way to another terminal's echo now. */
  yields(feed: object): boolean {
    return this.typing !== null && this.typing !== feed && this.now() < this.until;
  }
}

export class OutputFeed {
  private readonly queue: (Uint8Array | string)[] = [];
  // The sizes of the pieces inside the emulator, oldest first: it calls back in write order, so
  // one callback serves every write (steady output makes no closure per event).
  private readonly pieces: number[] = [];
  private readonly onParsed = () => this.parsed(this.pieces.shift() ?? 0);
  private inEmulator = 0;
  private resuming = false;
  private closed = false;

  constructor(
    private readonly target: OutputTarget,
    private readonly acks: OutputAcks,
    private readonly priority: EchoPriority,
    private readonly later: Later = nextTask(),
  ) {}

  /** Output bytes of the terminal, whole characters only; acknowledged once parsed. */
  push(bytes: Uint8Array): void {
    if (this.closed || bytes.length === 0) return;
    this.queue.push(bytes);
    this.fill();
  }

  /** Text of the page's own (an exit line), shown after the output before it. */
  pushText(text: string): void {
    if (this.closed) return;
    this.queue.push(text);
    this.fill();
  }

  /** A keystroke went to this terminal: its output goes before the others' for a moment. */
  typed(): void {
    this.priority.typed(this);
  }

  close(): void {
    this.closed = true;
    this.queue.length = 0;
    this.priority.closed(this);
    this.later.close?.();
  }

  private fill(): void {
    const yielding = this.priority.yields(this);
    const limit = yielding ? YIELD_BYTES : AHEAD_BYTES;
    while (!this.closed && this.queue.length > 0 && this.inEmulator < limit) {
      const item = this.queue[0]!;
      if (typeof item === "string") {
        this.queue.shift();
        this.target.write(item);
        continue;
      }
      const piece = yielding && item.length > YIELD_BYTES ? this.split(item) : item;
      if (piece === item) this.queue.shift();
      else this.queue[0] = item.subarray(piece.length);
      this.inEmulator += piece.length;
      this.pieces.push(piece.length);
      this.target.write(piece, this.onParsed);
      if (yielding) return; // one piece per task
    }
  }

  private split(item: Uint8Array): Uint8Array {
    const end = completeEnd(item.subarray(0, YIELD_BYTES));
    return item.subarray(0, end > 0 ? end : YIELD_BYTES);
  }

  private parsed(bytes: number): void {
    this.inEmulator -= bytes;
    this.acks.parsed(bytes);
    if (this.closed || this.queue.length === 0) return;
    if (!this.priority.yields(this)) {
      // Inside the emulator's own write loop: what it is handed now goes into the same slice.
      this.fill();
      return;
    }
    if (this.resuming) return;
    this.resuming = true;
    this.later(() => {
      this.resuming = false;
      this.fill();
    });
  }
}
