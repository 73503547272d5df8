import { describe, expect, it } from "vitest";
import { OutputAcks } from "../src/terminal/acks";
import { AHEAD_BYTES, ECHO_WAIT_MS, EchoPriority, OutputFeed, YIELD_BYTES, nextTask } from "../src/terminal/feed";

/** An emulator that parses when told to, one write at a time or everything it holds. */
class Target {
  writes: (string | Uint8Array)[] = [];
  private pending: (() => void)[] = [];
  write(data: string | Uint8Array, parsed?: () => void) {
    this.writes.push(data);
    if (parsed) this.pending.push(parsed);
  }
  get held() {
    return this.pending.length;
  }
  parseOne() {
    this.pending.shift()?.();
  }
  parseAll() {
    while (this.pending.length) this.parseOne();
  }
  bytes(): number[] {
    return this.writes.flatMap((w) => (typeof w === "string" ? [] : [...w]));
  }
}

function setup() {
  let clock = 0;
  const priority = new EchoPriority(() => clock);
  const tasks: (() => void)[] = [];
  const make = () => {
    const target = new Target();
    const acked: number[] = [];
    const feed = new OutputFeed(target, new OutputAcks((n) => acked.push(n), 1), priority, (run) => tasks.push(run));
    return { target, acked, feed };
  };
  const runTasks = () => {
    while (tasks.length) tasks.shift()!();
  };
  return { make, tasks, runTasks, advance: (ms: number) => (clock += ms) };
}

const counting = (n: number, from = 0) => Uint8Array.from({ length: n }, (_, i) => (from + i) % 251);

describe("output feed", () => {
  it("keeps a flood inside the emulator's slice: refills from its write callbacks, never more than a window ahead", () => {
    const { make, tasks } = setup();
    const { target, acked, feed } = make();
    const events = [70000, 30000, 30000, 10000, 50000];
    let from = 0;
    for (const n of events) {
      feed.push(counting(n, from));
      from += n;
    }
    // The first event fills the window; the rest waits in the page.
    expect(target.writes.map((w) => w.length)).toEqual([70000]);
    target.parseOne();
    expect(target.writes.map((w) => w.length)).toEqual(events.slice(0, 4));
    target.parseAll();
    expect(tasks).toHaveLength(0);
    expect(target.writes.map((w) => w.length)).toEqual(events);
    expect(target.bytes()).toEqual([...counting(from)]);
    expect(acked.reduce((a, b) => a + b, 0)).toBe(from);
    expect(AHEAD_BYTES).toBeLessThan(70000 + 30000);
  });

  it("while another terminal waits for an echo, hands a flood small whole-character pieces, one per task", () => {
    const { make, tasks, runTasks, advance } = setup();
    const flood = make();
    const typed = make();
    // A four-byte character straddles the first piece's end.
    const big = counting(3 * YIELD_BYTES);
    big.set([0xf0, 0xa0, 0x80, 0x80], YIELD_BYTES - 2);
    typed.feed.typed();
    flood.feed.push(big);
    expect(flood.target.writes.map((w) => w.length)).toEqual([YIELD_BYTES - 2]);

    // The echo goes straight in, however much the flood has waiting.
    typed.feed.push(new Uint8Array([0x78]));
    expect(typed.target.writes).toHaveLength(1);

    flood.target.parseOne();
    expect(flood.target.writes).toHaveLength(1); // the next piece waits for a task of its own
    expect(tasks).toHaveLength(1);
    runTasks();
    expect(flood.target.writes.map((w) => w.length)).toEqual([YIELD_BYTES - 2, YIELD_BYTES]);

    // Once the echo's moment has passed, the rest goes whole again, from the callback.
    advance(ECHO_WAIT_MS);
    flood.target.parseOne();
    expect(tasks).toHaveLength(0);
    expect(flood.target.writes.map((w) => w.length)).toEqual([YIELD_BYTES - 2, YIELD_BYTES, YIELD_BYTES + 2]);
    flood.target.parseAll();
    expect(flood.target.bytes()).toEqual([...big]);
    expect(flood.acked.reduce((a, b) => a + b, 0)).toBe(big.length);
  });

  it("does not hold back the terminal that was typed into", () => {
    const { make, tasks } = setup();
    const { target, feed } = make();
    feed.typed();
    feed.push(counting(3 * YIELD_BYTES));
    expect(target.writes.map((w) => w.length)).toEqual([3 * YIELD_BYTES]);
    expect(tasks).toHaveLength(0);
  });

  it("shows the exit line after the output still waiting", () => {
    const { make } = setup();
    const { target, feed } = make();
    feed.push(counting(AHEAD_BYTES));
    feed.push(counting(10));
    feed.pushText("[exited]");
    expect(target.writes).toHaveLength(1);
    target.parseAll();
    expect(target.writes.map((w) => (typeof w === "string" ? w : w.length))).toEqual([AHEAD_BYTES, 10, "[exited]"]);
  });

  it("writes and acknowledges nothing more once closed, even from a pending task", () => {
    const { make, runTasks } = setup();
    const other = make();
    const { target, acked, feed } = make();
    other.feed.typed();
    feed.push(counting(3 * YIELD_BYTES));
    target.parseOne();
    feed.close();
    runTasks();
    feed.push(counting(10));
    feed.pushText("[exited]");
    expect(target.writes).toHaveLength(1);
    expect(acked.reduce((a, b) => a + b, 0)).toBe(YIELD_BYTES);
  });

  it("a terminal closed while its echo is awaited lets the others go whole at once", () => {
    const { make, tasks } = setup();
    const flood = make();
    const typed = make();
    typed.feed.typed();
    typed.feed.close();
    flood.feed.push(counting(3 * YIELD_BYTES));
    expect(flood.target.writes.map((w) => w.length)).toEqual([3 * YIELD_BYTES]);
    expect(tasks).toHaveLength(0);
  });

  it("lets go of its task port when closed, with a task still pending", async () => {
    const later = nextTask();
    const ran: string[] = [];
    later(() => ran.push("before"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    later(() => ran.push("pending"));
    later.close?.();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(ran).toEqual(["before"]);
  });
});
