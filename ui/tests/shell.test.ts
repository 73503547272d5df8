import { describe, expect, it } from "vitest";
import {
  Channel,
  CommandError,
  checkUpdate,
  errorText,
  invoke,
  invokeRaw,
  isInsideShell,
  isMaximized,
  onWindowEvent,
  openUrl,
  revealItemInDir,
  relaunch,
  setTitle,
  startResizing,
} from "../src/shell";
import { installFakeBackend } from "./fake";

describe("command bridge", () => {
  it("is outside the shell without window.webkit", async () => {
    expect(isInsideShell()).toBe(false);
    await expect(invoke("projects_list")).rejects.toBeInstanceOf(CommandError);
  });

  it("posts JSON text with cmd and args in that order and parses the answer", async () => {
    const fake = installFakeBackend().answer("project_validate", { id: "p", name: "n", path: "/x" });
    expect(isInsideShell()).toBe(true);
    await expect(invoke("project_validate", { projectId: "p" })).resolves.toEqual({ id: "p", name: "n", path: "/x" });
    expect(fake.posts[0]).toEqual({ handler: "movane", message: { cmd: "project_validate", args: { projectId: "p" } } });
  });

  it("sends text, not objects, to the handler", async () => {
    const seen: unknown[] = [];
    window.webkit = { messageHandlers: { movane: { postMessage: async (t) => (seen.push(t), "null") } } };
    await invoke("terminal_reset");
    expect(seen).toEqual(['{"cmd":"terminal_reset","args":{}}']);
  });

  it.each(["string", "error"] as const)("rejects with the bare sentence (%s form)", async (form) => {
    const fake = installFakeBackend().refuse("project_remove", "Project is no longer in the sidebar");
    fake.rejectAs = form;
    const failure = await invoke("project_remove", { projectId: "x" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect(errorText(failure)).toBe("Project is no longer in the sidebar");
    expect(String(failure)).toBe("Project is no longer in the sidebar");
  });

  it("rejects unknown commands with the dispatcher's sentence", async () => {
    installFakeBackend();
    await expect(invokeRaw("nope")).rejects.toThrow("Command nope not found");
  });

  it("shows a local error with its Error prefix", () => {
    expect(errorText(new Error("boom"))).toBe("Error: boom");
  });
});

describe("channels", () => {
  it("serialises as {$channel: id} and delivers messages in order until closed", async () => {
    const fake = installFakeBackend().answer("terminal_write", null);
    const got: unknown[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    await invokeRaw("terminal_write", { id: "t", output: channel });
    expect(fake.callsOf("terminal_write")[0]).toEqual({ id: "t", output: { $channel: channel.id } });
    const id = fake.channelOf("terminal_write", "output");
    fake.send(id, 1);
    fake.send(id, 2);
    channel.close();
    fake.send(id, 3);
    expect(got).toEqual([1, 2]);
    expect(channel.open).toBe(false);
  });

  it("delivers output as a copy of the bytes the caller hands over, through the channel hook", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const hooks = window.__movane!;
    // The page extension reuses one array for every event.
    const scratch = new Uint8Array(8);
    scratch.set([104, 105, 33]);
    hooks.channelData(channel.id, scratch, 2);
    scratch.set([121, 111]);
    hooks.channelData(channel.id, scratch, 2);
    scratch.fill(0);
    expect(got).toEqual([
      { type: "data", data: new Uint8Array([104, 105]) },
      { type: "data", data: new Uint8Array([121, 111]) },
    ]);
    // Whoever wraps `channel` (the end-to-end harness records messages so) sees output too.
    const seen: unknown[] = [];
    const wrapped = Object.assign(Object.create(hooks) as typeof hooks, {
      channel: (id: number, message: unknown) => seen.push([id, message]),
    });
    wrapped.channelData(channel.id, scratch, 1);
    expect(seen).toEqual([[channel.id, { type: "data", data: new Uint8Array([0]) }]]);
    channel.close();
  });

  it("allocates distinct ids and accepts the explicit form", () => {
    const a = new Channel();
    const b = new Channel();
    expect(a.id).not.toBe(b.id);
    expect(b.ref()).toEqual({ $channel: b.id });
    expect(JSON.stringify({ output: a })).toBe(`{"output":{"$channel":${a.id}}}`);
    a.close();
    b.close();
  });
});

describe("window, opener, updater and process calls", () => {
  it("posts each window operation with its fields", async () => {
    const fake = installFakeBackend().onPost("movaneWindow", (m) => (m.op === "isMaximized" ? true : null));
    await expect(isMaximized()).resolves.toBe(true);
    await setTitle("Team leader — Movane");
    await startResizing("se");
    expect(fake.postsTo("movaneWindow")).toEqual([
      { op: "isMaximized" },
      { op: "setTitle", title: "Team leader — Movane" },
      { op: "startResizing", edge: "se" },
    ]);
  });

  it("passes window events to listeners until they stop", () => {
    const fake = installFakeBackend();
    const seen: boolean[] = [];
    const stop = onWindowEvent("resized", (p) => seen.push(p.maximized));
    fake.windowEvent("resized", { maximized: true });
    stop();
    fake.windowEvent("resized", { maximized: false });
    expect(seen).toEqual([true]);
  });

  it("opens addresses, checks updates and relaunches through their own handlers", async () => {
    const fake = installFakeBackend()
      .onPost("movaneOpener", () => null)
      .onPost("movaneUpdater", () => {
        throw new Error("Updates are not configured");
      })
      .onPost("movaneProcess", () => null);
    await openUrl("https://example.com/");
    await revealItemInDir("/home/dev/app/src/main.rs");
    await expect(checkUpdate()).rejects.toThrow("Updates are not configured");
    await relaunch();
    expect(fake.postsTo("movaneOpener")).toEqual([
      { url: "https://example.com/" },
      { op: "revealItemInDir", path: "/home/dev/app/src/main.rs" },
    ]);
    expect(fake.postsTo("movaneUpdater")).toEqual([{ op: "check" }]);
    expect(fake.postsTo("movaneProcess")).toEqual([{ op: "relaunch" }]);
  });
});
