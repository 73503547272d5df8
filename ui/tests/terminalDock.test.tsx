import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contextMenuStore } from "../src/components/contextMenuStore";
import type { MenuAction } from "../src/components/contextMenuStore";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import type { TerminalTab } from "../src/stores/terminalStore";
import { clampDockHeight } from "../src/rules/layout";
import { exitCaption, tabCaption, tabTooltip } from "../src/views/terminal/dockRules";

vi.mock("../src/terminal/emulator", async (original) => ({
  ...(await original<typeof import("../src/terminal/emulator")>()),
  createXterm: (await import("./terminalFakes")).fakeXterm,
}));

// First renders load every view module; on a loaded machine that takes more than 5 s.
const RENDER_TIMEOUT = { timeout: 30000 };
const { layoutStore, preferencesStore, terminalStore } = await import("../src/stores");
const { TAB_LIMIT_TEXT } = await import("../src/stores/terminalStore");
const { TerminalDock } = await import("../src/views/terminal/TerminalDock");

class StubObserver {
  observe() {}
  disconnect() {}
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function backend(): FakeBackend {
  return installFakeBackend()
    .answer("terminal_reset", null)
    .answer("terminal_shells", [
      { id: "bash", label: "Bash", path: "/bin/bash" },
      { id: "zsh", label: "Zsh", path: "/bin/zsh" },
    ])
    .on("terminal_open", (a) => ({ id: a.id, shell: a.shell === "zsh" ? "Zsh" : "Bash", cwd: String(a.cwd) }))
    .answer("terminal_resize", null)
    .answer("terminal_write", null)
    .answer("terminal_close", null);
}

function tab(extra: Partial<TerminalTab>): TerminalTab {
  return { id: "t", projectId: "p", title: "Terminal", shell: "Bash", cwd: "/w", status: "running", code: null, ...extra };
}

function shellTabs(): string[] {
  return screen.queryAllByRole("tab").map((t) => t.textContent ?? "");
}

describe("dock rules", () => {
  it.each([
    [tab({ label: "Kiro login", title: "vim" }), "Kiro login"],
    [tab({ shell: "Zsh" }), "Zsh"],
    [tab({ title: "dev@box: ~/app" }), "dev@box: ~/app"],
    [tab({ shell: "Starting shell…", status: "starting" }), "Starting shell…"],
  ])("caption of %j is %s", (t, caption) => {
    expect(tabCaption(t)).toBe(caption);
  });

  it.each([
    [tab({ status: "exited", code: 3 }), "Exit 3"],
    [tab({ status: "exited", code: 0 }), "Exit 0"],
    [tab({ status: "exited", code: null }), "Exit"],
    [tab({ status: "running" }), ""],
  ])("exit caption of %j is %j", (t, caption) => {
    expect(exitCaption(t)).toBe(caption);
  });

  it("tooltip joins shell, directory and status, naming the default directory when none", () => {
    expect(tabTooltip(tab({ cwd: "/home/dev/app" }))).toBe("Bash · /home/dev/app · running");
    expect(tabTooltip(tab({ cwd: "", status: "failed", shell: "Failed to start" }))).toBe(
      "Failed to start · Default directory · failed",
    );
  });

  it.each([
    [100, 1000, 140],
    [240, 1000, 240],
    [900, 1000, 600],
    [300, 200, 140],
    [333.6, 1000, 334],
  ])("height %d in a window %d tall is %d", (height, windowHeight, expected) => {
    expect(clampDockHeight(height, windowHeight)).toBe(expected);
  });
});

describe("TerminalDock", RENDER_TIMEOUT, () => {
  let fake: FakeBackend;

  beforeEach(() => {
    vi.stubGlobal("ResizeObserver", StubObserver);
    fake = backend();
    preferencesStore.getState().reset();
    terminalStore.getState().selectProject("p1", "/home/dev/p1");
  });

  afterEach(() => {
    for (const t of terminalStore.getState().tabs) terminalStore.getState().close(t.id);
    terminalStore.setState({ projectId: null, error: "" });
    contextMenuStore.getState().close();
  });

  it("opens a shell when shown without one, and shows only the project's shell tabs", async () => {
    await terminalStore.getState().open(undefined, { agentId: "agent-1", label: "Worker" });
    await terminalStore.getState().open(undefined, { projectId: "p2", cwd: "/home/dev/p2" });
    const view = render(<TerminalDock visible={false} />);
    await flush();
    expect(fake.callsOf("terminal_open")).toHaveLength(2);

    view.rerender(<TerminalDock visible />);
    await flush();
    const opens = fake.callsOf("terminal_open");
    expect(opens).toHaveLength(3);
    expect(opens[2]).toMatchObject({ cwd: "/home/dev/p1", agentId: null });
    expect(shellTabs()).toEqual(["Bash"]);
    expect(screen.getByRole("tab").title).toBe("Bash · /home/dev/p1 · running");
    expect(screen.getByText("/home/dev/p1")).toBeTruthy();
  });

  it("shows an exited tab's code and closes a tab from its close button", async () => {
    render(<TerminalDock visible />);
    await flush();
    const channel = fake.channelOf("terminal_open", "output");
    await act(async () => fake.send(channel, { type: "exit", code: 3 }));
    expect(shellTabs()).toEqual(["BashExit 3"]);
    fireEvent.click(screen.getByRole("button", { name: "Close Bash" }));
    await flush();
    expect(screen.getByText("No terminals open.")).toBeTruthy();
    expect(fake.callsOf("terminal_close")).toHaveLength(1);
  });

  it("moves between tabs with the arrow keys, wrapping, and Home and End", async () => {
    render(<TerminalDock visible />);
    await flush();
    await act(() => terminalStore.getState().open("zsh"));
    await act(() => terminalStore.getState().open());
    const [first, second, third] = screen.getAllByRole("tab");
    expect(third!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(third!, { key: "ArrowRight" });
    expect(first!.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first!, { key: "ArrowLeft" });
    expect(third!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(third!, { key: "Home" });
    expect(first!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(first!, { key: "End" });
    expect(third!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(third!, { key: "ArrowLeft" });
    expect(second!.getAttribute("aria-selected")).toBe("true");
  });

  it("keeps the height between 140 px and 60 % of the window with the separator keys", async () => {
    render(<TerminalDock visible />);
    await flush();
    const separator = screen.getByRole("separator", { name: "Terminal height" });
    const max = Math.round(window.innerHeight * 0.6);
    expect(separator.getAttribute("aria-valuemin")).toBe("140");
    expect(separator.getAttribute("aria-valuemax")).toBe(String(max));
    expect(separator.getAttribute("aria-valuenow")).toBe("240");
    fireEvent.keyDown(separator, { key: "ArrowUp" });
    expect(preferencesStore.getState().preferences.terminalHeight).toBe(260);
    act(() => preferencesStore.getState().setPreference("terminalHeight", max - 5));
    fireEvent.keyDown(separator, { key: "ArrowUp" });
    expect(preferencesStore.getState().preferences.terminalHeight).toBe(max);
    act(() => preferencesStore.getState().setPreference("terminalHeight", 150));
    fireEvent.keyDown(separator, { key: "ArrowDown" });
    expect(preferencesStore.getState().preferences.terminalHeight).toBe(140);
  });

  // In a 560 px window a dock asked 300 px high shows 142 px (the view above keeps its room).
  it.each([
    ["a press and release without moving keeps the chosen height", [400], 400, 300, 300],
    ["a drag stores the height dragged to, from the one shown", [380, 350], 350, 192, 192],
    ["a drag back to where it started keeps the chosen height", [350, 400], 400, 300, 300],
  ])("separator: %s", async (_name, moves, upAt, stored, shownAt900) => {
    act(() => {
      layoutStore.getState().setWindowHeight(560);
      preferencesStore.getState().setPreference("terminalHeight", 300);
    });
    try {
      render(<TerminalDock visible />);
      await flush();
      const separator = screen.getByRole("separator", { name: "Terminal height" });
      separator.setPointerCapture = () => {};
      expect(separator.getAttribute("aria-valuenow")).toBe("142");
      fireEvent.pointerDown(separator, { button: 0, pointerId: 1, clientY: 400 });
      for (const y of moves) fireEvent.pointerMove(separator, { pointerId: 1, clientY: y });
      fireEvent.pointerUp(separator, { button: 0, pointerId: 1, clientY: upAt });
      expect(preferencesStore.getState().preferences.terminalHeight).toBe(stored);
      act(() => layoutStore.getState().setWindowHeight(900));
      expect(screen.getByRole("separator", { name: "Terminal height" }).getAttribute("aria-valuenow")).toBe(String(shownAt900));
    } finally {
      act(() => layoutStore.getState().setWindowHeight(window.innerHeight));
    }
  });

  it("refuses a 13th tab counted across projects, though the dock shows one", async () => {
    for (let i = 0; i < 11; i++) await terminalStore.getState().open(undefined, { projectId: "p2", cwd: "/p2" });
    render(<TerminalDock visible />);
    await flush();
    expect(shellTabs()).toHaveLength(1);
    const add = screen.getByRole("button", { name: "New terminal" }) as HTMLButtonElement;
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    await flush();
    expect(screen.getByRole("alert").textContent).toContain(TAB_LIMIT_TEXT);
    expect(shellTabs()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss terminal error" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the context menu's New terminal enabled at 12 shell tabs; choosing it is refused", async () => {
    for (let i = 0; i < 12; i++) await terminalStore.getState().open();
    render(<TerminalDock visible />);
    await flush();
    expect(shellTabs()).toHaveLength(12);
    fireEvent.contextMenu(screen.getByRole("region", { name: "Integrated terminal" }), { clientX: 5, clientY: 5 });
    const item = contextMenuStore.getState().menu!.items.find((i) => "label" in i && i.label === "New terminal") as MenuAction;
    expect(item.disabled).toBeFalsy();
    await act(async () => item.onSelect());
    await flush();
    expect(screen.getByRole("alert").textContent).toContain(TAB_LIMIT_TEXT);
    expect(shellTabs()).toHaveLength(12);
  });

  it("closes the other shell tabs of the project from its context menu, and nothing else", async () => {
    await terminalStore.getState().open(undefined, { agentId: "agent-1" });
    await terminalStore.getState().open(undefined, { projectId: "p2", cwd: "/p2" });
    const outer = vi.fn();
    render(
      <div onContextMenu={outer}>
        <TerminalDock visible />
      </div>,
    );
    await flush();
    await act(() => terminalStore.getState().open("zsh"));
    await act(() => terminalStore.getState().open());
    const shown = terminalStore.getState().activeId;

    const dock = screen.getByRole("region", { name: "Integrated terminal" });
    fireEvent.contextMenu(dock, { clientX: 50, clientY: 60 });
    expect(outer).not.toHaveBeenCalled();
    const menu = contextMenuStore.getState().menu!;
    const labels = menu.items.map((i) => ("label" in i ? i.label : "-"));
    expect(labels).toEqual([
      "New terminal", "-", "Copy selection", "Paste", "Select all", "Clear scrollback", "-",
      "Close terminal", "Close other terminals", "Hide panel",
    ]);
    const item = (label: string) => menu.items.find((i) => "label" in i && i.label === label) as MenuAction;
    expect(item("Copy selection")).toMatchObject({ shortcut: "Ctrl+Shift+C", disabled: true });
    expect(item("Hide panel").shortcut).toBe("Ctrl+`");
    await act(async () => item("Close other terminals").onSelect());

    const left = terminalStore.getState().tabs;
    expect(left.filter((t) => t.projectId === "p1" && !t.agentId).map((t) => t.id)).toEqual([shown]);
    expect(left.some((t) => t.agentId === "agent-1")).toBe(true);
    expect(left.some((t) => t.projectId === "p2")).toBe(true);
    expect(shellTabs()).toHaveLength(1);
  });

  it("lists the detected shells in the shell menu and hides itself from the tools", async () => {
    render(<TerminalDock visible />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Choose shell" }));
    const items = contextMenuStore.getState().menu!.items as MenuAction[];
    expect(items.map((i) => i.label)).toEqual(["New Bash", "New Zsh"]);
    await act(async () => items[1]!.onSelect());
    await flush();
    expect(fake.callsOf("terminal_open").at(-1)).toMatchObject({ shell: "zsh" });

    preferencesStore.getState().setPreference("terminalVisible", true);
    fireEvent.click(screen.getByRole("button", { name: "Hide terminal" }));
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(false);
  });

  it.each([
    ["Hide terminal button", () => fireEvent.click(screen.getByRole("button", { name: "Hide terminal" }))],
    ["Hide panel item", () => {
      fireEvent.contextMenu(screen.getByRole("region", { name: "Integrated terminal" }), { clientX: 5, clientY: 5 });
      const items = contextMenuStore.getState().menu!.items as MenuAction[];
      act(() => items.find((i) => i.label === "Hide panel")!.onSelect());
    }],
  ])("its %s only hides the dock, also in the settings", async (_name, hide) => {
    preferencesStore.getState().setPreference("terminalVisible", true);
    layoutStore.getState().setView("settings");
    try {
      render(<TerminalDock visible />);
      await flush();
      hide();
      expect(preferencesStore.getState().preferences.terminalVisible).toBe(false);
      expect(layoutStore.getState().view).toBe("settings");
    } finally {
      layoutStore.getState().resetFrame();
    }
  });

  it("offers a retry over a failed tab that replaces it with a new one", async () => {
    fake.refuse("terminal_open", "The shell /bin/nope could not start.");
    render(<TerminalDock visible />);
    await flush();
    expect(screen.getByText("Could not start this terminal. Check your shell and working directory in Settings.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("The shell /bin/nope could not start.");
    fake.on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: String(a.cwd) }));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(shellTabs()).toEqual(["Bash"]);
    expect(terminalStore.getState().tabs.map((t) => t.status)).toEqual(["running"]);
  });
});
