import type { Emulator, EmulatorPair } from "../src/terminal/emulator";

type Listener<T> = (value: T) => void;

/** A stand-in for xterm.js, which cannot run in jsdom: it records what is written. */
export class FakeEmulator implements Emulator {
  cols = 80;
  rows = 24;
  element: HTMLElement | undefined = undefined;
  options: { fontSize?: number; scrollback?: number; disableStdin?: boolean } = {};
  written: (string | number[])[] = [];
  selection = "";
  pasted: string[] = [];
  disposed = false;
  cleared = 0;
  keyHandler: ((event: KeyboardEvent) => boolean) | null = null;
  private data: Listener<string>[] = [];
  private resize: Listener<{ cols: number; rows: number }>[] = [];
  private title: Listener<string>[] = [];

  constructor(fontSize: number, scrollback: number) {
    this.options = { fontSize, scrollback };
  }
  /** Write callbacks the parser has not run yet; `parse()` runs them. */
  unparsed: (() => void)[] = [];
  write(data: string | Uint8Array, parsed?: () => void) {
    this.written.push(typeof data === "string" ? data : [...data]);
    if (parsed) this.unparsed.push(parsed);
  }
  parse() {
    const run = this.unparsed;
    this.unparsed = [];
    run.forEach((callback) => callback());
  }
  onData(l: Listener<string>) {
    this.data.push(l);
    return { dispose() {} };
  }
  onResize(l: Listener<{ cols: number; rows: number }>) {
    this.resize.push(l);
    return { dispose() {} };
  }
  onTitleChange(l: Listener<string>) {
    this.title.push(l);
    return { dispose() {} };
  }
  attachCustomKeyEventHandler(h: (event: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  hasSelection() {
    return this.selection !== "";
  }
  getSelection() {
    return this.selection;
  }
  selectAll() {}
  clear() {
    this.cleared++;
  }
  paste(text: string) {
    this.pasted.push(text);
    this.type(text);
  }
  focus() {}
  open(_parent: HTMLElement) {}
  dispose() {
    this.disposed = true;
  }
  type(text: string) {
    this.data.forEach((l) => l(text));
  }
  resizeTo(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    this.resize.forEach((l) => l({ cols, rows }));
  }
  setTitle(t: string) {
    this.title.forEach((l) => l(t));
  }
  text(): string {
    return this.written.filter((w): w is string => typeof w === "string").join("");
  }
}

export function fakeEmulators() {
  const made: FakeEmulator[] = [];
  const create = (fontSize: number, scrollback: number): EmulatorPair => {
    const term = new FakeEmulator(fontSize, scrollback);
    made.push(term);
    return { term, fit: { fit() {} } };
  };
  return { made, create };
}

/** A fake whose open() makes the one element xterm.js would make, for views that place it. */
export class AttachingEmulator extends FakeEmulator {
  opens = 0;
  focused = 0;
  fits = 0;
  override open(parent: HTMLElement) {
    this.opens++;
    this.element = document.createElement("div");
    this.element.className = "xterm";
    parent.appendChild(this.element);
  }
  override focus() {
    this.focused++;
  }
}

/** Every emulator the page's own terminal store made, for tests that mock `createXterm`. */
export const pageEmulators: AttachingEmulator[] = [];

/** The size a fit gives the page's emulators; none keeps 80x24. */
export const fitting: { size: [number, number] | null } = { size: null };

export function fakeXterm(fontSize: number, scrollback: number): EmulatorPair {
  const term = new AttachingEmulator(fontSize, scrollback);
  pageEmulators.push(term);
  const fit = () => {
    term.fits++;
    if (fitting.size) term.resizeTo(...fitting.size);
  };
  return { term, fit: { fit } };
}
