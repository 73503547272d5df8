import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { keepRecycledLineObjects } from "../src/terminal/recycledLines";

interface LineParts {
  length: number;
  isWrapped: boolean;
  _combined: Record<string, string>;
  _extendedAttrs: Record<string, unknown>;
  copyFrom(line: LineParts): void;
  clone(): LineParts;
  resize(cols: number, fill: unknown): void;
  translateToString(trimRight: boolean): string;
}

const ROWS = 3;
const SCROLLBACK = 2;

interface BufferParts {
  lines: { length: number; get(i: number): LineParts };
  getNullCell(): unknown;
}

function buffer(term: Terminal): BufferParts {
  return (term as unknown as { _core: { buffer: BufferParts } })._core.buffer;
}

function lines(term: Terminal) {
  return buffer(term).lines;
}

function write(term: Terminal, text: string): Promise<void> {
  return new Promise((resolve) => term.write(text, resolve));
}

function text(term: Terminal): string[] {
  const buffer = term.buffer.active;
  const out: string[] = [];
  for (let i = 0; i < buffer.length; i++) out.push(buffer.getLine(i)!.translateToString(true));
  return out;
}

/** A terminal whose buffer (rows + scrollback) is full, so each further line reuses the oldest. */
async function fullTerminal(): Promise<Terminal> {
  const term = new Terminal({ cols: 20, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
  expect(keepRecycledLineObjects(term)).toBe(true);
  await write(term, "a\r\nb\r\nc\r\nd\r\ne\r\nf");
  expect(lines(term).length).toBe(ROWS + SCROLLBACK);
  return term;
}

// Combined characters (e and a combining acute accent) and extended attributes (a curly
// underline), each in a line that is then reused, and in a line that arrives after.
const CONTENT = [
  { name: "combined characters", line: "caf\u0065\u0301", shown: "caf\u0065\u0301", parts: "_combined" as const },
  { name: "extended attributes", line: "\x1b[4:3mcurly\x1b[0m", shown: "curly", parts: "_extendedAttrs" as const },
];

describe("keepRecycledLineObjects", () => {
  it("keeps a plain reused line's objects", async () => {
    const term = await fullTerminal();
    const oldest = lines(term).get(0);
    const { _combined: combined, _extendedAttrs: extendedAttrs } = oldest;
    await write(term, "\r\ng");
    // The oldest line came back as the newest one.
    expect(lines(term).get(lines(term).length - 1)).toBe(oldest);
    expect(oldest._combined).toBe(combined);
    expect(oldest._extendedAttrs).toBe(extendedAttrs);
    expect(text(term)).toEqual(["c", "d", "e", "f", "g"]);
    term.dispose();
  });

  it("copies a plain line's cells, length and wrap into a plain one, keeping its objects", async () => {
    const term = await fullTerminal();
    const target = lines(term).get(0);
    const { _combined: combined, _extendedAttrs: extendedAttrs } = target;
    const source = lines(term).get(3).clone();
    source.isWrapped = true;
    target.copyFrom(source);
    expect([target.translateToString(true), target.isWrapped, target.length]).toEqual(["e", true, 20]);
    // A line of another width, as after a resize.
    source.resize(30, buffer(term).getNullCell());
    target.copyFrom(source);
    expect([target.translateToString(true), target.length]).toEqual(["e", 30]);
    expect(target._combined).toBe(combined);
    expect(target._extendedAttrs).toBe(extendedAttrs);
    term.dispose();
  });

  it.each(CONTENT)("copies $name into reused lines and drops them from the reused ones", async ({ line, shown, parts }) => {
    const term = await fullTerminal();
    await write(term, `\r\n${line}\r\nx\r\ny\r\nz`);
    expect(text(term).slice(-4)).toEqual([shown, "x", "y", "z"]);
    const withContent = lines(term).get(lines(term).length - 4);
    expect(Object.keys(withContent[parts]).length).toBeGreaterThan(0);
    // Scrolled out and reused for the newest line, which holds none of them.
    await write(term, "\r\nv\r\nw");
    expect(text(term)).toEqual(["x", "y", "z", "v", "w"]);
    expect(lines(term).get(lines(term).length - 1)).toBe(withContent);
    expect(Object.keys(withContent[parts])).toEqual([]);
    term.dispose();
  });

  it.each(CONTENT)("copies a line holding $name into a plain one", async ({ line, shown, parts }) => {
    const term = await fullTerminal();
    await write(term, `\r\n${line}`);
    const source = lines(term).get(lines(term).length - 1);
    const target = lines(term).get(0);
    const keptObject = target[parts];
    target.copyFrom(source);
    expect(target[parts]).not.toBe(keptObject);
    expect(target[parts]).toEqual(source[parts]);
    expect(term.buffer.active.getLine(0)!.translateToString(true)).toBe(shown);
    term.dispose();
  });

  it("wraps the shared line class once and leaves an xterm.js without those parts alone", async () => {
    const term = await fullTerminal();
    const wrapped = lines(term).get(0).copyFrom;
    expect(keepRecycledLineObjects(new Terminal())).toBe(true);
    expect(lines(term).get(0).copyFrom).toBe(wrapped);
    expect(keepRecycledLineObjects({ _core: { buffer: { lines: { get: () => ({}) } } } } as never)).toBe(false);
    expect(keepRecycledLineObjects({} as Terminal)).toBe(false);
    term.dispose();
  });
});
