import type { Terminal } from "@xterm/xterm";

declare global {
  interface Window {
    __movaneTerminalLines?: (id: string) => string[] | null;
  }
}

const terminals = new WeakMap<HTMLElement, Terminal>();

/**
 * Under WebDriver only: lets the end-to-end checks read an emulator's whole buffer (logical lines,
 * wrapped rows joined), which the screen cannot show. Read-only.
 */
export function exposeForAutomation(term: Terminal): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  const open = term.open.bind(term);
  term.open = (parent: HTMLElement) => {
    open(parent);
    if (term.element) terminals.set(term.element, term);
  };
  window.__movaneTerminalLines ??= (id) => {
    const pane = document.querySelector(`[data-terminal-id="${CSS.escape(id)}"] .xterm`);
    const found = pane instanceof HTMLElement ? terminals.get(pane) : undefined;
    if (!found) return null;
    const buffer = found.buffer.active;
    const lines: string[] = [];
    for (let y = 0; y < buffer.length; y++) {
      const line = buffer.getLine(y);
      if (!line) continue;
      const text = line.translateToString(true);
      if (line.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    return lines;
  };
}
