import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import type { Project } from "../src/shell";
import { emptyBoard } from "../src/rules/team";

// The workspace with its real terminal dock; the other views it hosts stand in as empty regions.
configure({ asyncUtilTimeout: 10000 });
vi.mock("../src/views/leader/TeamLeaderPage", () => ({ TeamLeaderPage: () => null }));
vi.mock("../src/views/agents/AgentsPage", () => ({ AgentsPage: () => null }));
vi.mock("../src/views/settings/SettingsPage", () => ({ SettingsPage: () => null }));
vi.mock("../src/components/UpdateButton", () => ({ UpdateButton: () => null }));
vi.mock("../src/terminal/emulator", async (original) => ({
  ...(await original<typeof import("../src/terminal/emulator")>()),
  createXterm: (await import("./terminalFakes")).fakeXterm,
}));

// Counts the workspace's own renders: its toolbar has no state of its own and renders with it.
let frameRenders = 0;
vi.mock("../src/views/workspace/WorkspaceToolbar", async (original) => {
  const real = await original<typeof import("../src/views/workspace/WorkspaceToolbar")>();
  return {
    WorkspaceToolbar: (props: Parameters<typeof real.WorkspaceToolbar>[0]) => {
      frameRenders++;
      return real.WorkspaceToolbar(props);
    },
  };
});

const P: Project = { id: "p1", name: "alpha", path: "/work/alpha" };
const STATUS = { files: 3, chunks: 4, symbols: 5, updatedAt: 0, changedFiles: 0, skippedFiles: 0, watching: true, warning: null, error: null };
const HEIGHT = window.innerHeight;

class StubObserver {
  observe() {}
  disconnect() {}
}

function backend(): FakeBackend {
  return installFakeBackend()
    .answer("team_snapshot", emptyBoard())
    .answer("project_index_status", STATUS)
    .answer("project_changes", { branch: "main", files: [] })
    .answer("terminal_reset", null)
    .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/bin/bash" }])
    .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: String(a.cwd) }))
    .answer("terminal_resize", null)
    .answer("terminal_write", null)
    .answer("terminal_close", null)
    .onPost("movaneWindow", () => true);
}

function setWindowHeight(value: number) {
  Object.defineProperty(window, "innerHeight", { configurable: true, value });
  act(() => void window.dispatchEvent(new Event("resize")));
}

async function open() {
  const fake = backend();
  vi.resetModules();
  const { ProjectWorkspace } = await import("../src/views/workspace/ProjectWorkspace");
  const { ContextMenu } = await import("../src/components/ContextMenu");
  const stores = await import("../src/stores");
  act(() => stores.preferencesStore.getState().setPreference("terminalVisible", true));
  render(
    <>
      <ProjectWorkspace project={P} />
      <ContextMenu />
    </>,
  );
  await waitFor(() => expect(fake.callsOf("terminal_open").length).toBe(1));
  return stores;
}

beforeEach(() => {
  window.ResizeObserver = StubObserver as unknown as typeof ResizeObserver;
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  Object.defineProperty(window, "innerHeight", { configurable: true, value: HEIGHT });
});

describe("the terminal dock in the workspace", () => {
  it.each([
    ["Hide terminal button", () => fireEvent.click(screen.getByRole("button", { name: "Hide terminal" }))],
    ["Hide panel item", () => {
      fireEvent.contextMenu(screen.getByRole("region", { name: "Integrated terminal" }));
      fireEvent.click(screen.getByRole("menuitem", { name: /^Hide panel/ }));
    }],
  ])("its %s in the settings hides the dock and stays in the settings", async (_name, hide) => {
    const { preferencesStore } = await open();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(document.title).toBe("Settings — Movane");
    hide();
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(false);
    expect(document.title).toBe("Settings — Movane");
  });

  it("a window resize renders the dock again, not the whole workspace", async () => {
    await open();
    const separator = screen.getByRole("separator", { name: "Terminal height" });
    const before = frameRenders;
    for (let i = 1; i <= 10; i++) setWindowHeight(600 + 20 * i);
    expect(separator.getAttribute("aria-valuemax")).toBe(String(Math.round(800 * 0.6)));
    expect(frameRenders - before).toBe(0);
  });
});
