import type { TerminalEvent } from "../shell";

/**
 * A terminal channel's message as a `TerminalEvent`, or null when it has neither shape: output
 * as its bytes, or the end with an exit code (a whole number, never negative) or null. Anything
 * else is dropped by the caller rather than read as an end or written as output.
 */
// Answers the message itself: output arrives many times a second and makes no copy here.
export function readTerminalEvent(message: unknown): TerminalEvent | null {
  if (typeof message !== "object" || message === null) return null;
  const { type, data, code } = message as { type?: unknown; data?: unknown; code?: unknown };
  const fits =
    type === "data"
      ? data instanceof Uint8Array
      : type === "exit" && (code === null || (typeof code === "number" && Number.isInteger(code) && code >= 0));
  return fits ? (message as TerminalEvent) : null;
}
