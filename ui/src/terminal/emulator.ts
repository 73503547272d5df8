import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import type { ITerminalOptions } from "@xterm/xterm";
import { exposeForAutomation } from "./automation";
import { attachFastestRenderer } from "./renderer";
import { syncHiddenScrollOncePerFrame } from "./hiddenScrollSync";
import { keepRecycledLineObjects } from "./recycledLines";
import { skipIdleSelectionRedraws } from "./selectionRedraw";

export interface Disposable {
  dispose(): void;
}

/** What the terminal store needs of an emulator (xterm.js's Terminal has all of it). */
export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  readonly element: HTMLElement | undefined;
  options: { fontSize?: number; scrollback?: number; disableStdin?: boolean };
  /** `parsed` runs once the emulator's parser has taken the data. */
  write(data: string | Uint8Array, parsed?: () => void): void;
  onData(listener: (data: string) => void): Disposable;
  onResize(listener: (size: { cols: number; rows: number }) => void): Disposable;
  onTitleChange(listener: (title: string) => void): Disposable;
  attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean): void;
  hasSelection(): boolean;
  getSelection(): string;
  selectAll(): void;
  clear(): void;
  paste(text: string): void;
  focus(): void;
  open(parent: HTMLElement): void;
  dispose(): void;
}

export interface Fitter {
  fit(): void;
}

export interface EmulatorPair {
  term: Emulator;
  fit: Fitter;
}

export const TERMINAL_THEME = {
  background: "#121213",
  foreground: "#ece9e2",
  cursor: "#ece9e2",
  cursorAccent: "#121213",
  selectionBackground: "#ece9e233",
  selectionInactiveBackground: "#ece9e219",
  black: "#242426",
  brightBlack: "#77746f",
  red: "#f2564b",
  brightRed: "#ff7066",
  green: "#45d483",
  brightGreen: "#67e79c",
  yellow: "#e7b65c",
  brightYellow: "#f5ce7b",
  blue: "#7ca9e8",
  brightBlue: "#9bbfed",
  magenta: "#c396d9",
  brightMagenta: "#d9b1eb",
  cyan: "#75c7c9",
  brightCyan: "#95dbdc",
  white: "#c1beb7",
  brightWhite: "#ece9e2",
};

// The page ships Martian Mono; DejaVu Sans Mono is the system's own monospace face.
export const TERMINAL_FONTS = '"Martian Mono Variable", "DejaVu Sans Mono", monospace';

// Linux pseudo-terminals need no `windowsPty` hint.
export function emulatorOptions(fontSize: number, scrollback: number): ITerminalOptions {
  return {
    fontFamily: TERMINAL_FONTS,
    fontSize,
    lineHeight: 1.25,
    scrollback,
    cursorBlink: true,
    cursorStyle: "bar",
    theme: TERMINAL_THEME,
  };
}

export function createXterm(fontSize: number, scrollback: number): EmulatorPair {
  const term = new Terminal(emulatorOptions(fontSize, scrollback));
  const fit = new FitAddon();
  term.loadAddon(fit);
  const open = term.open.bind(term);
  term.open = (parent: HTMLElement) => {
    open(parent);
    skipIdleSelectionRedraws(term);
    syncHiddenScrollOncePerFrame(term);
    keepRecycledLineObjects(term);
    attachFastestRenderer(term);
  };
  exposeForAutomation(term);
  return { term: term as unknown as Emulator, fit };
}
