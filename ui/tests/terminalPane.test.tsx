import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "./fake";
import { fitting, pageEmulators as made } from "./terminalFakes";

vi.mock("../src/terminal/emulator", async (original) => ({
  ...(await original<typeof import("../src/terminal/emulator")>()),
  createXterm: (await import("./terminalFakes")).fakeXterm,
}));

// First renders load every view module; on a loaded machine that takes more than 5 s.
const RENDER_TIMEOUT = { timeout: 30000 };
const { terminalStore } = await import("../src/stores");
const { TerminalPane } = await import("../src/views/terminal/TerminalPane");

class StubObserver {
  observe() {}
  disconnect() {}
}

async function openTab(): Promise<string> {
  installFakeBackend()
    .answer("terminal_reset", null)
    .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/bin/bash" }])
    .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: String(a.cwd) }))
    .answer("terminal_resize", null);
  terminalStore.getState().selectProject("p1", "/home/dev/p1");
  const id = await terminalStore.getState().open();
  expect(id).toBeDefined();
  return id!;
}

describe("TerminalPane", RENDER_TIMEOUT, () => {
  beforeEach(() => {
    vi.stubGlobal("ResizeObserver", StubObserver);
  });

  it("opens the emulator once and moves its element to the pane that shows it", async () => {
    const id = await openTab();
    const term = made[made.length - 1]!;
    const first = render(<TerminalPane id={id} visible />);
    const host = first.container.querySelector(".ws-terminal-pane")!;
    expect(term.opens).toBe(1);
    expect(host.contains(term.element!)).toBe(true);
    const element = term.element;

    const second = render(<TerminalPane id={id} visible />);
    const other = second.container.querySelector(".ws-terminal-pane")!;
    expect(term.opens).toBe(1);
    expect(term.element).toBe(element);
    expect(other.contains(element!)).toBe(true);
    expect(host.contains(element!)).toBe(false);
    terminalStore.getState().close(id);
  });

  it("is hidden while not visible and takes the focus when shown", async () => {
    const id = await openTab();
    const term = made[made.length - 1]!;
    const view = render(<TerminalPane id={id} visible={false} />);
    const host = view.container.querySelector<HTMLElement>(".ws-terminal-pane")!;
    expect(host.hidden).toBe(true);
    expect(term.focused).toBe(0);
    view.rerender(<TerminalPane id={id} visible />);
    expect(host.hidden).toBe(false);
    expect(term.focused).toBe(1);
    terminalStore.getState().close(id);
  });

  it("sizes the emulator in its pane before the terminal opens, so the program starts at that size", async () => {
    const fake = installFakeBackend()
      .answer("terminal_reset", null)
      .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/bin/bash" }])
      .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: String(a.cwd) }))
      .answer("terminal_resize", null);
    terminalStore.getState().selectProject("p1", "/home/dev/p1");
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    fitting.size = [120, 30];
    try {
      const opening = terminalStore.getState().open();
      const id = terminalStore.getState().tabs.at(-1)!.id;
      render(<TerminalPane id={id} visible />);
      expect(await act(() => opening)).toBe(id);
      expect(fake.callsOf("terminal_open")[0]).toMatchObject({ cols: 120, rows: 30 });
      await act(() => new Promise((r) => setTimeout(r, 0)));
      expect(fake.callsOf("terminal_resize")).toEqual([]);
      terminalStore.getState().close(id);
    } finally {
      fitting.size = null;
      width.mockRestore();
      height.mockRestore();
    }
  });

  it("fits only when the element has a size", async () => {
    const id = await openTab();
    const term = made[made.length - 1]!;
    const fitsBefore = term.fits;
    const view = render(<TerminalPane id={id} visible />);
    const host = view.container.querySelector<HTMLElement>(".ws-terminal-pane")!;
    await act(() => new Promise((r) => requestAnimationFrame(r)));
    expect(term.fits).toBe(fitsBefore);

    Object.defineProperty(host, "clientWidth", { value: 600 });
    Object.defineProperty(host, "clientHeight", { value: 300 });
    view.rerender(<TerminalPane id={id} visible={false} />);
    await act(() => new Promise((r) => requestAnimationFrame(r)));
    expect(term.fits).toBe(fitsBefore + 1);
    terminalStore.getState().close(id);
  });
});
