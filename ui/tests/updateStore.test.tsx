import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import {
  NOT_CONFIGURED_TEXT,
  OTHER_APP_TEXT,
  OUTSIDE_SHELL_TEXT,
  createUpdateStore,
  startAutomaticChecks,
  updateFailureText,
} from "../src/stores/updateStore";
import { formatBytes } from "../src/views/update/formatBytes";

const ID = "com.halvernik.tarvix-agentic";
const SIGNATURE_TEXT =
  "The update failed its signature check and was not installed. Check for updates again after a new release is published.";
const NO_RELEASE_TEXT =
  "No release is available at the update server yet. Try again after the first release is published.";
const NETWORK_TEXT = "Couldn't reach the update server. Check your internet connection and try again.";

function found(overrides: Record<string, unknown> = {}) {
  return {
    rid: 7,
    version: "0.2.0",
    currentVersion: "0.1.1",
    date: "2026-12-01T10:00:00Z",
    body: "## Fixes",
    rawJson: { appId: ID, version: "0.2.0" },
    ...overrides,
  };
}

type Updater = (message: Record<string, unknown>) => unknown;

function backend(updater: Updater, configured = true): FakeBackend {
  return installFakeBackend()
    .answer("updates_info", { current: "0.1.1", identifier: ID, configured })
    .answer("updates_prepare_install", null)
    .answer("updates_cancel_install", null)
    .onPost("movaneUpdater", updater)
    .onPost("movaneProcess", () => null);
}

const ops = (fake: FakeBackend) => fake.postsTo("movaneUpdater").map((m) => `${m.op}${m.rid ? `:${m.rid}` : ""}`);

describe("formatBytes", () => {
  it.each([
    [512, "512 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [102400, "100 KB"],
    [150000, "146 KB"],
    [5242880, "5.0 MB"],
    [3 * 1024 ** 4, "3.0 TB"],
    [2000 * 1024 ** 4, "2000 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("update failure texts", () => {
  it.each([
    ["Command updates_info not found", "Restart the desktop app to load the updater, then check for updates again."],
    ["The update signature does not match the downloaded package. 404", SIGNATURE_TEXT],
    ["The update feed answered 404 Not Found.", NO_RELEASE_TEXT],
    ["The request failed: Operation timed out after 15001 milliseconds", NETWORK_TEXT],
    ["The request failed: Couldn't connect to server", NETWORK_TEXT],
    ["Cannot install the update in /usr/bin: Permission denied", "Cannot install the update in /usr/bin: Permission denied"],
    ["", "The update could not be completed. Check again to retry."],
  ])("%s", (message, text) => {
    expect(updateFailureText(new Error(message))).toBe(text);
    expect(updateFailureText(message)).toBe(text);
  });
});

describe("updateStore check", () => {
  it("finds a release, keeps its handle and cuts long notes", async () => {
    const fake = backend((m) => (m.op === "check" ? found({ body: "x".repeat(32005) }) : null));
    const store = createUpdateStore();
    await store.getState().check();
    const s = store.getState();
    expect(s.status).toBe("available");
    expect(s.canInstall).toBe(true);
    expect(s.result).toEqual({
      current: "0.1.1",
      latest: "0.2.0",
      available: true,
      notes: "x".repeat(32000),
      publishedAt: "2026-12-01T10:00:00Z",
    });
    expect(fake.postsTo("movaneUpdater")[0]).toEqual({
      op: "check",
      timeout: 15000,
      headers: { "Cache-Control": "no-cache" },
    });
    // Checking again gives up the earlier handle first.
    await store.getState().check();
    expect(ops(fake)).toEqual(["check", "close:7", "check"]);
  });

  it("says up to date when there is no newer release", async () => {
    backend(() => null);
    const store = createUpdateStore();
    await store.getState().check();
    expect(store.getState()).toMatchObject({ status: "uptodate", result: { current: "0.1.1" }, canInstall: false });
  });

  it("refuses another application's release and closes its handle", async () => {
    const fake = backend((m) => (m.op === "check" ? found({ rawJson: { appId: "com.example.other" } }) : null));
    const store = createUpdateStore();
    await store.getState().check();
    expect(store.getState()).toMatchObject({ status: "error", error: OTHER_APP_TEXT, canInstall: false });
    expect(store.getState().result).toEqual({ current: "0.1.1", available: false, error: OTHER_APP_TEXT });
    expect(ops(fake)).toEqual(["check", "close:7"]);
  });

  it.each([
    ["The update feed answered 404 Not Found.", NO_RELEASE_TEXT],
    ["The request failed: Operation timed out after 15000 milliseconds with 0 bytes received", NETWORK_TEXT],
  ])("maps the shell's %s", async (message, text) => {
    backend(() => {
      throw new Error(message);
    });
    const store = createUpdateStore();
    await store.getState().check();
    expect(store.getState()).toMatchObject({ status: "error", error: text });
  });

  it("stops before the shell when updates are not configured or the page is outside it", async () => {
    const fake = backend(() => null, false);
    const store = createUpdateStore();
    await store.getState().check();
    expect(store.getState()).toMatchObject({ status: "error", error: NOT_CONFIGURED_TEXT, result: { current: "0.1.1" } });
    expect(fake.postsTo("movaneUpdater")).toEqual([]);
    fake.uninstall();
    await store.getState().check();
    expect(store.getState()).toMatchObject({ error: OUTSIDE_SHELL_TEXT, result: { current: "0.1.1" } });
  });

  it("does nothing while a check is running", async () => {
    const answer = deferred<unknown>();
    const fake = backend(() => answer.promise);
    const store = createUpdateStore();
    const first = store.getState().check();
    await vi.waitFor(() => expect(fake.postsTo("movaneUpdater")).toHaveLength(1));
    await store.getState().check();
    store.getState().open();
    answer.resolve(null);
    await first;
    expect(fake.postsTo("movaneUpdater")).toHaveLength(1);
    expect(store.getState().dialogOpen).toBe(true);
  });
});

describe("updateStore install", () => {
  async function availableStore(updater: Updater) {
    const fake = backend((m) => (m.op === "check" ? found() : updater(m)));
    const store = createUpdateStore();
    await store.getState().check();
    return { fake, store };
  }

  it("downloads with progress, prepares, installs and restarts in that order", async () => {
    const seen: unknown[] = [];
    const { fake, store } = await availableStore((m) => {
      if (m.op === "download") {
        const id = (m.onEvent as { $channel: number }).$channel;
        fake.send(id, { event: "Started", data: { contentLength: 1000 } });
        fake.send(id, { event: "Progress", data: { chunkLength: 400 } });
        seen.push(store.getState().progress);
        fake.send(id, { event: "Progress", data: { chunkLength: 600 } });
        seen.push(store.getState().progress);
        expect(m.timeout).toBe(300000);
      }
      return null;
    });
    await store.getState().install();
    expect(seen).toEqual([
      { received: 400, total: 1000 },
      { received: 1000, total: 1000 },
    ]);
    expect(ops(fake)).toEqual(["check", "download:7", "install:7"]);
    const order = fake.posts.map((p) => (p.handler === "movane" ? String(p.message.cmd) : `${p.handler}.${p.message.op}`));
    expect(order.slice(order.indexOf("movaneUpdater.download"))).toEqual([
      "movaneUpdater.download",
      "updates_prepare_install",
      "movaneUpdater.install",
      "movaneProcess.relaunch",
    ]);
    expect(fake.callsOf("updates_cancel_install")).toEqual([]);
  });

  it("a signature failure during the download prepares and cancels nothing", async () => {
    const { fake, store } = await availableStore((m) => {
      if (m.op === "download") throw new Error("The update signature was made with another key than the configured public key.");
      return null;
    });
    await store.getState().install();
    expect(store.getState()).toMatchObject({ status: "error", error: SIGNATURE_TEXT, canInstall: false, progress: undefined });
    expect(store.getState().result?.latest).toBe("0.2.0");
    expect(fake.callsOf("updates_prepare_install")).toEqual([]);
    expect(fake.callsOf("updates_cancel_install")).toEqual([]);
    expect(ops(fake)).toEqual(["check", "download:7", "close:7"]);
    await store.getState().install();  // "Check again" must come first
    expect(ops(fake)).toHaveLength(3);
  });

  it("an install failure after preparing lifts the refusal again", async () => {
    const { fake, store } = await availableStore((m) => {
      if (m.op === "install") throw new Error("Cannot install the update in /opt/movane: Permission denied");
      return null;
    });
    await store.getState().install();
    expect(store.getState()).toMatchObject({
      status: "error",
      error: "Cannot install the update in /opt/movane: Permission denied",
    });
    expect(fake.callsOf("updates_prepare_install")).toHaveLength(1);
    expect(fake.callsOf("updates_cancel_install")).toHaveLength(1);
    expect(fake.postsTo("movaneProcess")).toEqual([]);
  });
});

describe("automatic update checks", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it("run 8 s after start, then hourly, and on focus only after 10 minutes", async () => {
    const fake = backend(() => null);
    const store = createUpdateStore();
    const stop = startAutomaticChecks(store, () => true);
    await vi.advanceTimersByTimeAsync(7999);
    expect(fake.callsOf("updates_info")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf("updates_info")).toHaveLength(1);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(5 * 60000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("updates_info")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5 * 60000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("updates_info")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(3600000 - 10 * 60000);
    expect(fake.callsOf("updates_info")).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(2 * 3600000);
    expect(fake.callsOf("updates_info")).toHaveLength(3);
  });

  it("never run with the preference off, and skip a found release", async () => {
    const fake = backend((m) => (m.op === "check" ? found() : null));
    const store = createUpdateStore();
    let on = false;
    const stop = startAutomaticChecks(store, () => on);
    await vi.advanceTimersByTimeAsync(3 * 3600000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("updates_info")).toHaveLength(0);
    on = true;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().status).toBe("available");
    await vi.advanceTimersByTimeAsync(3600000);
    expect(fake.callsOf("updates_info")).toHaveLength(1);
    stop();
  });

  it("do not start outside the shell", async () => {
    const store = createUpdateStore();
    const check = vi.spyOn(store.getState(), "check");
    const stop = startAutomaticChecks(store, () => true);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(check).not.toHaveBeenCalled();
    stop();
  });
});
