import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "./fake";

describe("page stores", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers({ now: 0 });
  });
  afterEach(() => vi.useRealTimers());

  it("configure the usage schedules from the preferences, and again on every change", async () => {
    const fake = installFakeBackend().on("codex_usage", () => ({ signedIn: false, fetchedAt: Date.now(), error: null }));
    const stores = await import("../src/stores");
    stores.preferencesStore.getState().update({ usageRefreshMinutes: 1 });
    const release = stores.codexUsageStore.getState().watch();
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.callsOf("codex_usage")).toHaveLength(2);
    stores.preferencesStore.getState().update({ usageAutoRefresh: false });
    await vi.advanceTimersByTimeAsync(10 * 60000);
    expect(fake.callsOf("codex_usage")).toHaveLength(2);
    release();
  });

  it("refuse to remove a project while one of its terminal tabs runs", async () => {
    const fake = installFakeBackend();
    const stores = await import("../src/stores");
    stores.terminalStore.setState({
      tabs: [{ id: "t", projectId: "p", title: "Terminal", shell: "Bash", cwd: "/", status: "running", code: null }],
    });
    await stores.projectsStore.getState().remove({ id: "p", name: "p", path: "/p" });
    expect(stores.projectsStore.getState().error).toMatch(/^Stop this project's agents and close its running terminal tabs/);
    expect(fake.names()).toEqual([]);
  });
});
