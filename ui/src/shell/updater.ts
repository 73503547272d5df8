import { UPDATER_HANDLER, post } from "./bridge";
import { Channel } from "./channel";

/** A download progress event of the shell's updater. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface FoundAnswer {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export interface CheckOptions {
  /** Milliseconds for the whole feed request. */
  timeout?: number;
  headers?: Record<string, string>;
}

/** A release found by the shell's updater; it holds a shell resource until closed. */
export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  /** The whole feed document, for the page's own checks (its `appId`). */
  readonly rawJson: Record<string, unknown>;
  private readonly rid: number;

  constructor(answer: FoundAnswer) {
    this.rid = answer.rid;
    this.version = answer.version;
    this.currentVersion = answer.currentVersion;
    this.date = answer.date;
    this.body = answer.body;
    this.rawJson = answer.rawJson;
  }

  /** Downloads the package and checks its signature; events arrive in order. */
  download(onEvent?: (event: DownloadEvent) => void, options: { timeout?: number } = {}): Promise<void> {
    return this.transfer("download", onEvent, options.timeout);
  }

  /** Puts the downloaded package in place of the running executable. */
  async install(): Promise<void> {
    await post(UPDATER_HANDLER, { op: "install", rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options: { timeout?: number } = {}): Promise<void> {
    return this.transfer("downloadAndInstall", onEvent, options.timeout);
  }

  /** Releases the shell resource and its downloaded files. */
  async close(): Promise<void> {
    await post(UPDATER_HANDLER, { op: "close", rid: this.rid });
  }

  private async transfer(op: string, onEvent: ((event: DownloadEvent) => void) | undefined, timeout?: number) {
    const channel = new Channel<DownloadEvent>((event) => onEvent?.(event));
    try {
      await post(UPDATER_HANDLER, { op, rid: this.rid, onEvent: channel, timeout });
    } finally {
      channel.close();
    }
  }
}

/** Null when there is no newer release. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const answer = (await post(UPDATER_HANDLER, { op: "check", ...options })) as FoundAnswer | null;
  return answer ? new Update(answer) : null;
}
