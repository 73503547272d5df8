import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

// Each test loads the page modules afresh, which takes a while on a busy machine.
configure({ asyncUtilTimeout: 10000 });
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { laterModulesLoaded } from "./frameStubs";
import { deferred, installFakeBackend } from "./fake";
import type { Project } from "../src/shell";

const A: Project = { id: "a", name: "alpha", path: "/work/alpha" };
const B: Project = { id: "b", name: "beta", path: "/work/beta" };
const EMPTY_BOARD = {
  goal: "", settings: { leaderProvider: "Codex", workerProvider: "Codex", leaderModel: "", workerModel: "", yolo: false },
  tasks: [], agents: [], requests: [], activity: [],
};

// Fresh stores for every test: the page's stores are module singletons.
async function loadGate() {
  vi.resetModules();
  const { ProjectGate } = await import("../src/views/home/ProjectGate");
  const stores = await import("../src/stores");
  return { ProjectGate, ...stores };
}

function backend() {
  return installFakeBackend()
    .answer("projects_list", [A, B])
    .answer("team_snapshot", EMPTY_BOARD)
    .answer("project_index_status", { files: 0, chunks: 0, symbols: 0, updatedAt: 0, changedFiles: 0, skippedFiles: 0, watching: true, warning: null, error: null })
    .answer("project_changes", { branch: "main", files: [] })
    .onPost("movaneWindow", () => true);
}

beforeEach(() => {
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});

// The gate preloads the workspace on a timer: a test ends once what the page fetches has arrived.
afterEach(() => act(() => laterModulesLoaded()));

describe("project gate and navigation", () => {
  it.each([
    ["B answers first", ["b", "a"]],
    ["A answers first", ["a", "b"]],
  ])("choosing A then B before A's validation answers makes only B active (%s)", async (_name, order) => {
    const fake = backend();
    const answers: Record<string, ReturnType<typeof deferred<Project>>> = { a: deferred(), b: deferred() };
    fake.on("project_validate", (args) => answers[args.projectId as string]!.promise);
    const { ProjectGate, projectsStore } = await loadGate();
    render(<ProjectGate />);
    fireEvent.click(await screen.findByRole("button", { name: "alpha" }));
    fireEvent.click(screen.getByRole("button", { name: "beta" }));
    for (const id of order) await act(async () => answers[id]!.resolve(id === "a" ? A : B));
    expect(projectsStore.getState().active?.id).toBe("b");
    await screen.findByRole("navigation", { name: "beta views" });
  });

  it("Ctrl+O opens the picker; Ctrl+Shift+O does not", async () => {
    const fake = backend().answer("project_pick", null);
    const { ProjectGate } = await loadGate();
    render(<ProjectGate />);
    await screen.findByRole("button", { name: "alpha" });
    fireEvent.keyDown(window, { key: "O", ctrlKey: true, shiftKey: true });
    expect(fake.callsOf("project_pick")).toHaveLength(0);
    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    await waitFor(() => expect(fake.callsOf("project_pick")).toHaveLength(1));
  });

  it("the active project's views show Agents 0 and no count on Team leader", async () => {
    backend().answer("project_validate", A);
    const { ProjectGate } = await loadGate();
    render(<ProjectGate />);
    fireEvent.click(await screen.findByRole("button", { name: "alpha" }));
    const views = await screen.findByRole("navigation", { name: "alpha views" });
    expect(within(views).getByRole("button", { name: "Agents 0" })).toBeTruthy();
    const leader = within(views).getByRole("button", { name: "Team leader" });
    expect(leader.getAttribute("aria-current")).toBe("page");
    // The title bar sets the title in an effect, which may run a task after the views appear.
    await waitFor(() => expect(document.title).toBe("Team leader — Movane"));
  });

  it("another project opens in a fresh frame: the team leader page, its context panel not asked for", async () => {
    const fake = backend();
    fake.on("project_validate", (args) => (args.projectId === "a" ? A : B));
    const { ProjectGate, layoutStore } = await loadGate();
    render(<ProjectGate />);
    fireEvent.click(await screen.findByRole("button", { name: "alpha" }));
    await screen.findByRole("navigation", { name: "alpha views" });
    act(() => {
      layoutStore.getState().setView("agents");
      layoutStore.getState().showContext();
    });
    await waitFor(() => expect(document.title).toBe("Agents — Movane"));
    fireEvent.click(screen.getByRole("button", { name: "beta" }));
    const views = await screen.findByRole("navigation", { name: "beta views" });
    expect(within(views).getByRole("button", { name: "Team leader" }).getAttribute("aria-current")).toBe("page");
    expect(layoutStore.getState().contextShown).toBe(false);
  });

  it("the home shows its heading, Ctrl+, opens settings, and the terminal action explains itself", async () => {
    backend();
    const { ProjectGate } = await loadGate();
    render(<ProjectGate />);
    expect(await screen.findByRole("heading", { name: "Open your project" })).toBeTruthy();
    await waitFor(() => expect(document.title).toBe("Open a project — Movane"));
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await waitFor(() => expect(document.title).toBe("Settings — Movane"));
    fireEvent.click(screen.getByRole("button", { name: "File" }));
    fireEvent.click(screen.getByRole("button", { name: /Toggle terminal/ }));
    expect(screen.getByRole("alert").textContent).toBe("Open a project folder before starting a terminal.");
  });

  it("the terminal key does what the menu item beside its hint does", async () => {
    backend();
    const { ProjectGate } = await loadGate();
    render(<ProjectGate />);
    expect(await screen.findByRole("heading", { name: "Open your project" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true });
    expect(screen.getByRole("alert").textContent).toBe("Open a project folder before starting a terminal.");
  });

  it("runs the board refreshes of every project, then keeps YOLO projects polled 3 s apart", async () => {
    // The fake clock also runs with real time (so waitFor can poll), and a busy machine may let
    // seconds pass: the test counts polls by their spacing, not by how many came.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const times: number[] = [];
      const fake = backend().on("team_snapshot", (args) => {
        times.push(Date.now());
        return { ...EMPTY_BOARD, settings: { ...EMPTY_BOARD.settings, yolo: args.projectId === "b" } };
      });
      const projects = () => fake.callsOf("team_snapshot").map((a) => a.projectId);
      const { ProjectGate } = await loadGate();
      const view = render(<ProjectGate />);
      await waitFor(() => expect(projects().slice(0, 3)).toEqual(["a", "b", "b"]));
      const before = projects().length;
      await act(async () => vi.advanceTimersByTimeAsync(3000));
      await waitFor(() => expect(projects().length).toBeGreaterThan(before));
      // After the two refreshes only the YOLO project is polled, never sooner than 3 s apart.
      expect(projects().slice(2).every((id) => id === "b")).toBe(true);
      const polls = times.slice(2);
      for (let i = 1; i < polls.length; i++) expect(polls[i]! - polls[i - 1]!).toBeGreaterThanOrEqual(3000);
      view.unmount();
      const after = projects().length;
      await act(async () => vi.advanceTimersByTimeAsync(9000));
      expect(projects()).toHaveLength(after);
    } finally {
      vi.useRealTimers();
    }
  });
});
