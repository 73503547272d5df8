// An in-memory backend for tests: it installs itself where the desktop shell
// puts its message handlers, so the page's real bridge code runs unchanged.
import type { ScriptMessageHandler } from "../src/shell/bridge";
import { installHooks } from "../src/shell/hooks";

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface RecordedPost {
  handler: string;
  message: Record<string, unknown>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Thrown by a handler to reject with exactly this sentence. */
export class Refusal {
  constructor(readonly sentence: string) {}
}

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  readonly posts: RecordedPost[] = [];
  /** How rejections reach the page: WebKit may hand either form. */
  rejectAs: "string" | "error" = "string";
  private readonly commands = new Map<string, FakeHandler>();
  private readonly others = new Map<string, FakeHandler>();
  private installed = false;

  /** Answers `cmd` with the handler's value; a thrown `Refusal`, string or Error rejects. */
  on(cmd: string, handler: FakeHandler): this {
    this.commands.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with a fixed value. */
  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  /** Rejects `cmd` with a sentence. */
  refuse(cmd: string, sentence: string): this {
    return this.on(cmd, () => {
      throw new Refusal(sentence);
    });
  }

  /** Handles one of the other bridge names ("movaneWindow", "movaneOpener", ...). */
  onPost(handler: string, fn: FakeHandler): this {
    this.others.set(handler, fn);
    return this;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  postsTo(handler: string): Record<string, unknown>[] {
    return this.posts.filter((p) => p.handler === handler).map((p) => p.message);
  }

  /** Delivers a channel message the way the backend does. */
  send(channelId: number, message: unknown): void {
    // Output reaches the page as its bytes; every other message as parsed JSON text.
    const data = (message as { data?: unknown } | null)?.data;
    const delivered =
      ArrayBuffer.isView(data) ? { ...(message as object), data: Uint8Array.from(data as Uint8Array) } : JSON.parse(JSON.stringify(message));
    window.__movane?.channel(channelId, delivered);
  }

  /** The channel id passed as `key` in the `index`th call of `cmd` (last call by default). */
  channelOf(cmd: string, key: string, index = -1): number {
    const all = this.callsOf(cmd);
    const args = all[index < 0 ? all.length + index : index];
    const ref = args?.[key] as { $channel?: unknown } | undefined;
    if (!ref || typeof ref.$channel !== "number") throw new Error(`No channel in ${cmd}.${key}`);
    return ref.$channel;
  }

  windowEvent(name: string, payload: unknown): void {
    window.__movane?.windowEvent(name, JSON.parse(JSON.stringify(payload)));
  }

  install(): this {
    installHooks();
    const names = ["movane", "movaneWindow", "movaneOpener", "movaneUpdater", "movaneProcess"];
    const handlers: Record<string, ScriptMessageHandler> = {};
    for (const name of names) handlers[name] = { postMessage: (text) => this.receive(name, text) };
    window.webkit = { messageHandlers: handlers };
    this.installed = true;
    return this;
  }

  uninstall(): void {
    if (this.installed) delete window.webkit;
    this.installed = false;
  }

  private async receive(name: string, text: string): Promise<string> {
    if (typeof text !== "string") throw new Error("The bridge takes JSON text only");
    const message = JSON.parse(text) as Record<string, unknown>;
    this.posts.push({ handler: name, message });
    if (name !== "movane") return this.run(this.others.get(name), message, `${name} is not handled`);
    const cmd = String(message.cmd);
    const args = (message.args ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    return this.run(this.commands.get(cmd), args, `Command ${cmd} not found`);
  }

  private async run(fn: FakeHandler | undefined, args: Record<string, unknown>, missing: string): Promise<string> {
    try {
      if (!fn) throw new Refusal(missing);
      const value = await fn(args);
      return JSON.stringify(value === undefined ? null : value);
    } catch (reason) {
      const sentence =
        reason instanceof Refusal ? reason.sentence : reason instanceof Error ? reason.message : String(reason);
      throw this.rejectAs === "error" ? new Error(sentence) : sentence;
    }
  }
}

/** Installs a fresh fake backend (the page then counts as inside the shell). */
export function installFakeBackend(): FakeBackend {
  return new FakeBackend().install();
}
