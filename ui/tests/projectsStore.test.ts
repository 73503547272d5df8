import { describe, expect, it } from "vitest";
import type { Project } from "../src/shell";
import { deferred, installFakeBackend } from "./fake";
import { LAST_PROJECT_KEY } from "../src/storage/keys";
import { OUTSIDE_SHELL_PROJECTS, REMOVE_LIVE_TERMINAL, createProjectsStore } from "../src/stores/projectsStore";

const A: Project = { id: "a", name: "alpha", path: "/w/alpha" };
const B: Project = { id: "b", name: "beta", path: "/w/beta" };

function setup(live: string[] = []) {
  return createProjectsStore({ hasLiveTerminal: (id) => live.includes(id) });
}

describe("projectsStore", () => {
  it("initialises once, opening the stored last project", async () => {
    window.localStorage.setItem(LAST_PROJECT_KEY, "b");
    const fake = installFakeBackend().answer("projects_list", [A, B]).on("project_validate", (a) => (a.projectId === "b" ? B : A));
    const store = setup();
    const first = store.getState().initialize();
    expect(store.getState().initialize()).toBe(first);
    await first;
    expect(fake.names()).toEqual(["projects_list", "project_validate"]);
    expect(store.getState()).toMatchObject({ projects: [A, B], active: B, loading: false, error: "" });
  });

  it("leaves a stored id that names no project in place", async () => {
    window.localStorage.setItem(LAST_PROJECT_KEY, "gone");
    installFakeBackend().answer("projects_list", [A]);
    const store = setup();
    await store.getState().initialize();
    expect(store.getState().active).toBeNull();
    expect(window.localStorage.getItem(LAST_PROJECT_KEY)).toBe("gone");
  });

  it("forgets a failed run so that a later call tries again", async () => {
    const store = setup();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ error: `Error: ${OUTSIDE_SHELL_PROJECTS}`, loading: false });
    installFakeBackend().answer("projects_list", [A]);
    await store.getState().initialize();
    expect(store.getState().projects).toEqual([A]);
  });

  it.each([
    ["A answers first", ["a", "b"]],
    ["B answers first", ["b", "a"]],
  ])("choosing A then B makes only B active (%s)", async (_n, order) => {
    const answers = { a: deferred<unknown>(), b: deferred<unknown>() };
    installFakeBackend().on("project_validate", (x) => answers[x.projectId as "a" | "b"].promise);
    const store = setup();
    const selectA = store.getState().select(A);
    const selectB = store.getState().select(B);
    for (const id of order) {
      answers[id as "a" | "b"].resolve(id === "a" ? A : B);
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all([selectA, selectB]);
    expect(store.getState().active).toEqual(B);
    expect(window.localStorage.getItem(LAST_PROJECT_KEY)).toBe("b");
  });

  it("keeps the active project when a select fails, showing the sentence", async () => {
    installFakeBackend()
      .answer("project_validate", A)
      .refuse("project_validate", "The project folder is unavailable. Reconnect the drive or open its new location.");
    const store = setup();
    store.setState({ active: A });
    await store.getState().select(B);
    expect(store.getState()).toMatchObject({ active: A, error: "The project folder is unavailable. Reconnect the drive or open its new location." });
  });

  it("appends a picked project once and makes it active", async () => {
    const fake = installFakeBackend().answer("project_pick", A);
    const store = setup();
    store.setState({ projects: [A] });
    await store.getState().pick();
    expect(store.getState()).toMatchObject({ projects: [A], active: A, picking: false });
    fake.answer("project_pick", B);
    await store.getState().pick();
    expect(store.getState().projects).toEqual([A, B]);
    fake.answer("project_pick", null);
    await store.getState().pick();
    expect(store.getState().active).toEqual(B);
    expect(window.localStorage.getItem(LAST_PROJECT_KEY)).toBe("b");
  });

  it("ignores a removal while picking and a pick while removing", async () => {
    const pick = deferred<unknown>();
    const remove = deferred<unknown>();
    const fake = installFakeBackend().on("project_pick", () => pick.promise).on("project_remove", () => remove.promise);
    const store = setup();
    store.setState({ projects: [A, B] });
    const picking = store.getState().pick();
    await store.getState().remove(A);
    pick.resolve(null);
    await picking;
    const removing = store.getState().remove(A);
    await store.getState().pick();
    remove.resolve(null);
    await removing;
    expect(fake.names()).toEqual(["project_pick", "project_remove"]);
    expect(store.getState().projects).toEqual([B]);
  });

  it("refuses to remove a project with a live terminal tab and calls nothing", async () => {
    const fake = installFakeBackend();
    const store = setup(["a"]);
    store.setState({ projects: [A] });
    await store.getState().remove(A);
    expect(store.getState().error).toBe(REMOVE_LIVE_TERMINAL);
    expect(fake.names()).toEqual([]);
  });

  it("removing the active project clears it and the stored id; a refusal shows the sentence", async () => {
    window.localStorage.setItem(LAST_PROJECT_KEY, "a");
    const fake = installFakeBackend().answer("project_remove", null);
    const store = setup();
    store.setState({ projects: [A, B], active: A });
    await store.getState().remove(A);
    expect(store.getState()).toMatchObject({ projects: [B], active: null, removing: null });
    expect(window.localStorage.getItem(LAST_PROJECT_KEY)).toBeNull();
    fake.refuse("project_remove", "Stop this project's agents before removing it from the sidebar.");
    await store.getState().remove(B);
    expect(store.getState()).toMatchObject({ projects: [B], error: "Stop this project's agents before removing it from the sidebar." });
  });

  it("a removal drops a pending select's answer", async () => {
    const validate = deferred<unknown>();
    installFakeBackend().on("project_validate", () => validate.promise).answer("project_remove", null);
    const store = setup();
    store.setState({ projects: [A, B] });
    const selecting = store.getState().select(A);
    await store.getState().remove(B);
    validate.resolve(A);
    await selecting;
    expect(store.getState().active).toBeNull();
  });
});
