import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

// Each test loads the page modules afresh, which takes a while on a busy machine.
configure({ asyncUtilTimeout: 10000 });
import { beforeEach, describe, expect, it, vi } from "vitest";
import "./frameStubs";
import { installFakeBackend, Refusal } from "./fake";
import type { FakeBackend } from "./fake";
import type { Agent, Project } from "../src/shell";
import { emptyBoard } from "../src/rules/team";

const P: Project = { id: "p1", name: "alpha", path: "/work/alpha" };
const BOARD = emptyBoard();
const STATUS = { files: 3, chunks: 4, symbols: 5, updatedAt: 0, changedFiles: 0, skippedFiles: 0, watching: true, warning: null, error: null };

let wide = true;
beforeEach(() => {
  wide = true;
  window.matchMedia = ((query: string) => ({
    matches: query === "(min-width: 1000px)" ? wide : false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
  window.requestAnimationFrame = ((cb: FrameRequestCallback) => setTimeout(() => cb(0), 0)) as unknown as typeof requestAnimationFrame;
});

function backend(board = BOARD): FakeBackend {
  return installFakeBackend()
    .answer("team_snapshot", board)
    .answer("project_index_status", STATUS)
    .answer("project_changes", { branch: "main", files: [] })
    .answer("terminal_reset", null)
    .answer("terminal_shells", [])
    .onPost("movaneWindow", () => true);
}

async function open(fake: FakeBackend) {
  vi.resetModules();
  const { ProjectWorkspace } = await import("../src/views/workspace/ProjectWorkspace");
  const { ContextMenu } = await import("../src/components/ContextMenu");
  const stores = await import("../src/stores");
  const view = render(
    <>
      <ProjectWorkspace project={P} />
      <ContextMenu />
    </>,
  );
  await waitFor(() => expect(fake.callsOf("team_snapshot").length).toBeGreaterThan(0));
  return { ...stores, view };
}

async function newSession() {
  fireEvent.click(screen.getByRole("button", { name: "File" }));
  fireEvent.click(screen.getByRole("button", { name: /New session/ }));
  return (await screen.findByRole("textbox", { name: "Describe your coding task" })) as HTMLTextAreaElement;
}

function saveTask(composer: HTMLTextAreaElement, text: string) {
  fireEvent.change(composer, { target: { value: text } });
  fireEvent.keyDown(composer, { key: "Enter" });
}

describe("workspace frame", () => {
  it("opens on the team leader page with the context panel closed until it is asked for", async () => {
    const { preferencesStore } = await open(backend());
    expect(preferencesStore.getState().preferences.contextVisible).toBe(true);
    expect(document.title).toBe("Team leader — Movane");
    expect(screen.queryByRole("complementary", { name: "Project context" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show context panel" }));
    expect(screen.getByRole("complementary", { name: "Project context" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide context panel" })).toBeTruthy();
  });

  it("a first task becomes the title, trimmed and cut at 48 characters; a second task leaves it", async () => {
    await open(backend());
    const composer = await newSession();
    expect(screen.getByRole("heading", { level: 1, name: "New session" })).toBeTruthy();
    const long = "x".repeat(60);
    saveTask(composer, `  ${long}  `);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("x".repeat(48));
    expect(composer.value).toBe("");
    saveTask(composer, "second");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("x".repeat(48));
    const tasks = screen.getByRole("list", { name: "Saved tasks" });
    expect(within(tasks).getAllByRole("listitem").map((li) => li.querySelector(".ws-task-text")?.textContent)).toEqual([long, "second"]);
    expect(document.title).toBe(`${"x".repeat(48)} — Movane`);
  });

  it("Start agent is disabled without tasks and launches a solo agent with the session prompt", async () => {
    const fake = backend().on("team_prepare", () => {
      throw new Refusal("stop here");
    });
    await open(fake);
    const composer = await newSession();
    expect((screen.getByRole("button", { name: "Start agent" }) as HTMLButtonElement).disabled).toBe(true);
    saveTask(composer, "one");
    saveTask(composer, "two");
    fireEvent.change(screen.getByRole("combobox", { name: "Session mode" }), { target: { value: "Plan" } });
    fireEvent.click(screen.getByRole("button", { name: "Start agent" }));
    await waitFor(() => expect(fake.callsOf("team_prepare")).toHaveLength(1));
    const input = fake.callsOf("team_prepare")[0]!.input as Record<string, unknown>;
    expect(input).toMatchObject({ projectId: "p1", role: "solo", provider: "Codex", prompt: "Session mode: Plan\nInstructions: \nTasks:\none\n\ntwo" });
    expect(typeof input.sessionId).toBe("string");
    expect(await screen.findByText("stop here")).toBeTruthy();
  });

  it("the heading tag follows the session agent's status", async () => {
    const fake = backend();
    const { teamStore } = await open(fake);
    const composer = await newSession();
    saveTask(composer, "task");
    const chip = () => document.querySelector(".ws-session-heading .ws-status-chip")?.textContent;
    expect(chip()).toBe("Ready");
    const sessionId = screen.getByRole("heading", { level: 1 }).closest("[data-session-id]")!.getAttribute("data-session-id")!;
    const agent = { id: "g1", provider: "Codex", model: "", role: "solo", status: "running", sessionId, cwd: "/work/alpha" } as Agent;
    act(() => teamStore.setState({ boards: { p1: { ...BOARD, agents: [agent] } } }));
    expect(chip()).toBe("running");
    expect(screen.getByRole("button", { name: "Open agent" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
  });

  it("the notice shows its own text first, then the projects' error, and the team's only in the session view", async () => {
    const { projectsStore, teamStore } = await open(backend());
    act(() => {
      projectsStore.setState({ error: "projects failed" });
      teamStore.setState({ error: "team failed" });
    });
    expect(screen.getByRole("status").textContent).toBe("projects failed");
    act(() => projectsStore.setState({ error: "" }));
    // The leader page shows the team error in its own row; the notice leaves it out there.
    expect(document.querySelector(".ws-notice")?.textContent ?? "").not.toContain("team failed");
    await newSession();
    expect(screen.getByText("team failed")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Application menu" }));
    fireEvent.click(screen.getByRole("button", { name: /About Movane/ }));
    expect(screen.getByText(/A local workspace for coding with agents/)).toBeTruthy();
    act(() => projectsStore.setState({ error: "again" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss message" }));
    expect(screen.queryByRole("button", { name: "Dismiss message" })).toBeNull();
    expect(projectsStore.getState().error).toBe("");
    expect(teamStore.getState().error).toBe("");
  });

  it.each([
    [999, false],
    [1000, true],
  ])("Reset workspace layout at %i px sets the context panel to %s", async (width, visible) => {
    const { preferencesStore } = await open(backend());
    wide = width >= 1000;
    act(() => preferencesStore.getState().update({ sidebarVisible: false, contextVisible: !visible, terminalVisible: true }));
    fireEvent.contextMenu(screen.getByRole("contentinfo"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Reset workspace layout" }));
    const p = preferencesStore.getState().preferences;
    expect([p.sidebarVisible, p.contextVisible, p.terminalVisible]).toEqual([true, visible, false]);
  });

  it("Ctrl+, opens settings; Ctrl+` there flips the terminal and goes to the session view", async () => {
    const { preferencesStore } = await open(backend());
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(document.title).toBe("Settings — Movane");
    expect(screen.queryByRole("button", { name: "Toggle terminal" })).toBeNull();
    fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true });
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(true);
    expect(document.title).toBe("New session — Movane");
  });

  // The key's behaviour is the action's: every place that offers the toggle runs the same.
  it.each([
    ["its key", () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true })],
    ["the File menu", () => {
      fireEvent.click(screen.getByRole("button", { name: "File" }));
      fireEvent.click(screen.getByRole("button", { name: /Toggle terminal/ }));
    }],
    ["the workspace menu", () => {
      fireEvent.contextMenu(screen.getByRole("contentinfo"));
      fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /^Show terminal/ }));
    }],
  ])("Toggle terminal from %s in the settings shows the dock and goes to the session view", async (_name, toggle) => {
    const { layoutStore, preferencesStore } = await open(backend());
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(document.title).toBe("Settings — Movane");
    toggle();
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(true);
    expect(layoutStore.getState().view).toBe("session");
    expect(document.title).toBe("New session — Movane");
  });

  it("renames through the session heading's menu and deletes with the dialog", async () => {
    await open(backend());
    await newSession();
    fireEvent.contextMenu(screen.getByRole("heading", { level: 1 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename session…" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Session name" }), { target: { value: " Login fix " } });
    fireEvent.click(screen.getByRole("button", { name: "Save name" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Login fix");
    expect(screen.getByText("Session renamed.")).toBeTruthy();
    fireEvent.contextMenu(screen.getByRole("heading", { level: 1 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete session…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete session" }));
    expect(await screen.findByText("Session deleted.")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("New session");
  });

  it("keeps the delete dialog open with the stop error when the session's agent cannot be stopped", async () => {
    const fake = backend().refuse("team_stop", "Agent could not be stopped");
    const { teamStore } = await open(fake);
    await newSession();
    const sessionId = screen.getByRole("heading", { level: 1 }).closest("[data-session-id]")!.getAttribute("data-session-id")!;
    const agent = { id: "g1", provider: "Codex", model: "", role: "solo", status: "running", sessionId, cwd: "/" } as Agent;
    act(() => teamStore.setState({ boards: { p1: { ...BOARD, agents: [agent] } } }));
    fake.answer("team_snapshot", { ...BOARD, agents: [agent] });
    fireEvent.contextMenu(screen.getByRole("heading", { level: 1 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete session…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete session" }));
    expect(await screen.findByText("Agent could not be stopped")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Delete session?" })).toBeTruthy();
  });

  it("keeps the first stop error when a later agent of the session stops", async () => {
    const fake = backend().on("team_stop", (a) => {
      if (a.agentId === "g1") throw new Refusal("g1 could not be stopped");
      return null;
    });
    const { teamStore } = await open(fake);
    await newSession();
    const sessionId = screen.getByRole("heading", { level: 1 }).closest("[data-session-id]")!.getAttribute("data-session-id")!;
    const agents = ["g1", "g2"].map(
      (id) => ({ id, provider: "Codex", model: "", role: "solo", status: "running", sessionId, cwd: "/" }) as Agent,
    );
    act(() => teamStore.setState({ boards: { p1: { ...BOARD, agents } } }));
    fake.answer("team_snapshot", { ...BOARD, agents });
    fireEvent.contextMenu(screen.getByRole("heading", { level: 1 }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete session…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete session" }));
    // The store shows each stop's error while it lasts: wait for the end of both stops.
    await waitFor(() => expect(fake.callsOf("team_stop").map((a) => a.agentId)).toEqual(["g1", "g2"]));
    await waitFor(() => expect(teamStore.getState().busy).toBe(false));
    await act(async () => {
      for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.queryByText("Session deleted.")).toBeNull();
    expect(screen.getByText("g1 could not be stopped")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Delete session?" })).toBeTruthy();
  });
});
