import type { ArgsOf, CommandName, ResultOf } from "./types";

// The page's half of the command bridge. Every message is posted as JSON text:
// objects posted directly reach the backend with their keys reordered.

export interface ScriptMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

/** A command's rejection: `message` is the backend's sentence, shown as is. */
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CommandError";
  }

  // String(error) gives the bare sentence, as the backend wrote it.
  override toString(): string {
    return this.message;
  }
}

/** The text a view shows for a failure: a backend sentence unchanged, a local error as "Error: …". */
export function errorText(error: unknown): string {
  if (error instanceof CommandError) return error.message;
  return String(error);
}

export const COMMAND_HANDLER = "movane";
export const WINDOW_HANDLER = "movaneWindow";
export const OPENER_HANDLER = "movaneOpener";
export const UPDATER_HANDLER = "movaneUpdater";
export const PROCESS_HANDLER = "movaneProcess";

function handler(name: string): ScriptMessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.[name];
}

/** True when the page runs inside the desktop shell (the command handler exists). */
export function isInsideShell(): boolean {
  return handler(COMMAND_HANDLER) !== undefined;
}

function rejection(reason: unknown): CommandError {
  if (typeof reason === "string") return new CommandError(reason);
  if (reason instanceof Error) return new CommandError(reason.message);
  if (reason && typeof reason === "object" && "message" in reason) {
    return new CommandError(String((reason as { message: unknown }).message));
  }
  return new CommandError(String(reason));
}

function decode(reply: unknown): unknown {
  if (typeof reply !== "string") return reply ?? null;
  if (reply === "") return null;
  return JSON.parse(reply);
}

/** Posts `payload` as JSON text to the named handler and answers the parsed reply. */
export async function post(name: string, payload: unknown): Promise<unknown> {
  const target = handler(name);
  if (!target) throw new CommandError("The desktop app is not available in this browser.");
  let reply: unknown;
  try {
    reply = await target.postMessage(JSON.stringify(payload));
  } catch (reason) {
    throw rejection(reason);
  }
  return decode(reply);
}

export type CommandArgs = Record<string, unknown>;

type InvokeArgs<K extends CommandName> =
  Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

/** Runs a backend command; rejects with a `CommandError` carrying the backend's sentence. */
export async function invoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<ResultOf<K>> {
  return (await invokeRaw(cmd, (args[0] ?? {}) as CommandArgs)) as ResultOf<K>;
}

/** `invoke` for a command name the table above does not list. */
export async function invokeRaw(cmd: string, args: CommandArgs = {}): Promise<unknown> {
  return post(COMMAND_HANDLER, { cmd, args });
}
