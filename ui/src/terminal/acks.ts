/**
 * Counts the output bytes the emulator has parsed and hands them back in steps, so the backend
 * reads the pseudo-terminal only as fast as the page keeps up (it pauses the program above a
 * high watermark of unacknowledged bytes and resumes it below a low one).
 */
// Well below the backend's low watermark, so what stays unacknowledged never keeps a terminal
// paused; large enough that steady output, which arrives a few kilobytes an event, is
// acknowledged once every few events: each acknowledgement is a command with its reply.
export const ACK_STEP = 32768;

export class OutputAcks {
  private unacknowledged = 0;
  private closed = false;

  constructor(
    private readonly send: (bytes: number) => void,
    private readonly step = ACK_STEP,
  ) {}

  /** The emulator has parsed `bytes` more. */
  parsed(bytes: number): void {
    if (this.closed) return;
    this.unacknowledged += bytes;
    if (this.unacknowledged < this.step) return;
    const done = this.unacknowledged;
    this.unacknowledged = 0;
    this.send(done);
  }

  /** The tab went away: its terminal is closing, so nothing is acknowledged any more. */
  close(): void {
    this.closed = true;
  }
}
