import { describe, expect, it, vi } from "vitest";
import { exitLine, tabTitle, terminalKey } from "../src/rules/terminal";
import { deferred, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { createPreferencesStore } from "../src/stores/preferencesStore";
import { TAB_LIMIT_TEXT, TERMINALS_OUTSIDE_SHELL, createTerminalStore, hasLiveTab } from "../src/stores/terminalStore";
import { ACK_STEP, OutputAcks } from "../src/terminal/acks";
import { emulatorOptions } from "../src/terminal/emulator";
import { fakeEmulators } from "./terminalFakes";
import type { FakeEmulator } from "./terminalFakes";
import { YIELD_BYTES } from "../src/terminal/feed";

const SHELLS = [
  { id: "zsh", label: "Zsh", path: "/usr/bin/zsh" },
  { id: "bash", label: "Bash", path: "/usr/bin/bash" },
];

function backend(): FakeBackend {
  return installFakeBackend()
    .answer("terminal_reset", null)
    .answer("terminal_shells", SHELLS)
    .on("terminal_open", (a) => ({ id: a.id, shell: "Zsh", cwd: String(a.cwd) }))
    .answer("terminal_write", null)
    .answer("terminal_resize", null)
    .answer("terminal_close", null)
    .answer("terminal_ack", null);
}

function setup(clip?: { readText(): Promise<string>; writeText(t: string): Promise<void> }) {
  const preferences = createPreferencesStore();
  const emulators = fakeEmulators();
  const store = createTerminalStore({
    preferences,
    createEmulator: emulators.create,
    ...(clip ? { clipboard: () => clip } : {}),
  });
  store.getState().selectProject("p1", "/home/dev/p1");
  return { store, emulators, preferences };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A tab whose `terminal_open` has been sent and not answered yet. */
async function pendingOpen() {
  const fake = backend();
  const open = deferred<unknown>();
  fake.on("terminal_open", () => open.promise);
  const { store } = setup();
  const opening = store.getState().open();
  await flush();
  const id = fake.callsOf("terminal_open")[0]!.id as string;
  return { fake, store, open, opening, id };
}

describe("terminal rules", () => {
  it.each([
    ["/usr/bin/zsh", "Zsh"],
    ["/bin/bash", "Bash"],
    ["fish", "Fish"],
    ["C:\\Program Files\\PowerShell\\7\\pwsh", "PowerShell"],
    ["", "Terminal"],
    ["dev@host: ~/app", "dev@host: ~/app"],
    ["x".repeat(150), "x".repeat(100)],
    ["🙂".repeat(101), "🙂".repeat(100)],
  ])("title %j -> %j", (title, shown) => expect(tabTitle(title, SHELLS)).toBe(shown));

  it("prints the exit line with and without a code", () => {
    expect(exitLine(null)).toBe("\r\n\x1b[90m[Process exited ]\x1b[0m\r\n");
    expect(exitLine(1)).toBe("\r\n\x1b[90m[Process exited with code 1 ]\x1b[0m\r\n");
  });

  it.each([
    [{ key: "`", code: "Backquote", ctrlKey: true }, false, { handled: false }],
    [{ key: "o", code: "KeyO", ctrlKey: true }, false, { handled: false }],
    [{ key: ",", code: "Comma", metaKey: true }, false, { handled: false }],
    [{ key: "c", code: "KeyC", ctrlKey: true }, false, { handled: true }],
    [{ key: "c", code: "KeyC", ctrlKey: true }, true, { handled: false, action: "copy" }],
    [{ key: "C", code: "KeyC", ctrlKey: true, shiftKey: true }, false, { handled: false, action: "copy" }],
    [{ key: "V", code: "KeyV", ctrlKey: true, shiftKey: true }, false, { handled: false, action: "paste" }],
    [{ key: "v", code: "KeyV", ctrlKey: true }, false, { handled: false }],
    [{ key: "a", code: "KeyA" }, false, { handled: true }],
  ])("key %j (selection %s)", (k, selection, expected) => {
    const event = { type: "keydown", ctrlKey: false, metaKey: false, shiftKey: false, ...k };
    expect(terminalKey(event, selection)).toEqual(expected);
  });

  it("takes the emulator options, with the shipped monospace font and no Windows pty hint", () => {
    const options = emulatorOptions(14, 1000);
    expect(options).toMatchObject({ fontSize: 14, scrollback: 1000, lineHeight: 1.25, cursorBlink: true, cursorStyle: "bar" });
    expect(options.fontFamily).toBe('"Martian Mono Variable", "DejaVu Sans Mono", monospace');
    expect(options.windowsPty).toBeUndefined();
  });
});

describe("terminalStore", () => {
  it("initialises once, resetting the backend, and fails outside the shell", async () => {
    const { store } = setup();
    await expect(store.getState().initialize()).rejects.toThrow(TERMINALS_OUTSIDE_SHELL);
    const fake = backend();
    await Promise.all([store.getState().initialize(), store.getState().initialize()]);
    expect(fake.names()).toEqual(["terminal_reset", "terminal_shells"]);
    expect(store.getState().shells).toEqual(SHELLS);
  });

  it("opens a tab with the preference shell and the emulator's size", async () => {
    const fake = backend();
    const { store, preferences } = setup();
    preferences.getState().update({ terminalShell: "bash" });
    const id = await store.getState().open();
    expect(fake.callsOf("terminal_open")[0]).toMatchObject({ id, shell: "bash", cwd: "/home/dev/p1", agentId: null, loginProvider: null, cols: 80, rows: 24 });
    expect(store.getState().tabs[0]).toMatchObject({ id, status: "running", shell: "Zsh", projectId: "p1" });
    expect(store.getState().activeId).toBe(id);
  });

  it("refuses a 13th tab across projects", async () => {
    const fake = backend();
    const { store } = setup();
    for (let i = 0; i < 11; i++) await store.getState().open(undefined, { projectId: "other", cwd: "/o" });
    expect(await store.getState().open()).toBeDefined();
    expect(await store.getState().open()).toBeUndefined();
    expect(store.getState().error).toBe(TAB_LIMIT_TEXT);
    expect(fake.callsOf("terminal_open")).toHaveLength(12);
    expect(store.getState().tabs.filter((t) => t.projectId === "p1")).toHaveLength(1);
  });

  it("sends input and resizes one at a time in order, starting after the open answers", async () => {
    const fake = backend();
    const open = deferred<unknown>();
    const writes = [deferred<unknown>(), deferred<unknown>()];
    let w = 0;
    fake.on("terminal_open", () => open.promise).on("terminal_write", () => writes[w++]!.promise);
    const { store, emulators } = setup();
    const opening = store.getState().open();
    await flush();
    const term = emulators.made[0]!;
    term.type("a");
    term.resizeTo(100, 30);
    term.type("b");
    await flush();
    expect(fake.names()).toEqual(["terminal_reset", "terminal_shells", "terminal_open"]);
    const id = fake.callsOf("terminal_open")[0]!.id as string;
    open.resolve({ id, shell: "Zsh", cwd: "/home/dev/p1" });
    await opening;
    await flush();
    expect(fake.names().slice(3)).toEqual(["terminal_write"]);
    writes[0]!.reject("Terminal has exited");
    await flush();
    expect(fake.names().slice(3)).toEqual(["terminal_write", "terminal_resize", "terminal_write"]);
    expect(store.getState().error).toBe("Terminal has exited");
    writes[1]!.resolve(null);
    await flush();
    expect(fake.callsOf("terminal_write").map((a) => a.data)).toEqual(["a", "b"]);
    expect(fake.callsOf("terminal_resize")).toEqual([{ id, cols: 100, rows: 30 }]);
  });

  it("writes output, and on exit prints the line, stops input and drops typing", async () => {
    const fake = backend();
    const { store, emulators } = setup();
    const id = (await store.getState().open())!;
    const channel = fake.channelOf("terminal_open", "output");
    const term = emulators.made[0]!;
    fake.send(channel, { type: "data", data: new TextEncoder().encode("hi") });
    fake.send(channel, { type: "exit", code: 1 });
    expect(term.written[0]).toEqual([104, 105]);
    expect(term.text()).toContain("[Process exited with code 1 ]");
    expect(store.getState().tabs[0]).toMatchObject({ status: "exited", code: 1 });
    expect(term.options.disableStdin).toBe(true);
    term.type("ls\r");
    await flush();
    expect(fake.callsOf("terminal_write")).toHaveLength(0);
    store.getState().close(id);
    fake.send(channel, { type: "data", data: Uint8Array.of(1) });
    expect(term.written).toHaveLength(2);
    expect(term.disposed).toBe(true);
  });

  it.each([
    ["another kind of message", { type: "title", title: "vim" }],
    ["data without its bytes", { type: "data" }],
    ["data as text", { type: "data", data: "hi" }],
    ["an exit with a text code", { type: "exit", code: "1" }],
    ["an exit with a negative code", { type: "exit", code: -1 }],
    ["no object", "exit"],
    ["null", null],
  ])("drops %s: the tab keeps running and nothing is written", async (_, message) => {
    const fake = backend();
    const { store, emulators } = setup();
    await store.getState().open();
    const channel = fake.channelOf("terminal_open", "output");
    const term = emulators.made[0]!;
    expect(() => fake.send(channel, message)).not.toThrow();
    fake.send(channel, { type: "data", data: new TextEncoder().encode("ok") });
    expect(store.getState().tabs[0]).toMatchObject({ status: "running", code: null });
    expect(term.written).toEqual([[111, 107]]);
    expect(term.options.disableStdin).toBe(false);
  });

  it("an exit that arrives before the open answer wins", async () => {
    const { fake, store, open, opening, id } = await pendingOpen();
    fake.send(fake.channelOf("terminal_open", "output"), { type: "exit", code: null });
    open.resolve({ id, shell: "Zsh", cwd: "/x" });
    expect(await opening).toBe(id);
    expect(store.getState().tabs[0]).toMatchObject({ status: "exited", code: null, shell: "Zsh" });
  });

  it("a tab closed before its open answers is closed on the backend afterwards", async () => {
    const { fake, store, open, opening, id } = await pendingOpen();
    store.getState().close(id);
    open.resolve({ id, shell: "Zsh", cwd: "/x" });
    expect(await opening).toBeUndefined();
    await flush();
    expect(fake.callsOf("terminal_close")).toEqual([{ id }, { id }]);
    expect(store.getState().tabs).toEqual([]);
  });

  it("marks a failed open and prints the reason", async () => {
    const fake = backend().refuse("terminal_open", "The selected shell is not installed. Choose another shell.");
    const { store, emulators } = setup();
    expect(await store.getState().open("fish")).toBeUndefined();
    expect(fake.callsOf("terminal_open")[0]!.shell).toBe("fish");
    expect(store.getState().tabs[0]).toMatchObject({ status: "failed", shell: "Failed to start" });
    expect(store.getState().error).toBe("The selected shell is not installed. Choose another shell.");
    expect(emulators.made[0]!.text()).toBe("\r\nUnable to start terminal: The selected shell is not installed. Choose another shell.\r\n");
    expect(hasLiveTab(store.getState().tabs, "p1")).toBe(false);
  });

  it("maps titles and follows font and scrollback preferences", async () => {
    backend();
    const { store, emulators, preferences } = setup();
    await store.getState().open();
    emulators.made[0]!.setTitle("/usr/bin/zsh");
    expect(store.getState().tabs[0]!.title).toBe("Zsh");
    preferences.getState().update({ terminalFontSize: 16, terminalScrollback: 20000 });
    expect(emulators.made[0]!.options).toMatchObject({ fontSize: 16, scrollback: 20000 });
  });

  it("picks the next tab of the current project on close", async () => {
    backend();
    const { store } = setup();
    const a = (await store.getState().open())!;
    await store.getState().open(undefined, { projectId: "p2", cwd: "/p2" });
    const b = (await store.getState().open())!;
    const c = (await store.getState().open())!;
    store.getState().select(b);
    store.getState().close(b);
    expect(store.getState().activeId).toBe(c);
    store.getState().close(c);
    expect(store.getState().activeId).toBe(a);
    store.getState().close(a);
    expect(store.getState().activeId).toBeNull();
  });

  it("copies a selection and pastes only into a running tab", async () => {
    const fake = backend();
    const clip = { readText: vi.fn(async () => "echo hi"), writeText: vi.fn(async () => {}) };
    const { store, emulators } = setup(clip);
    await store.getState().open();
    const term = emulators.made[0]!;
    await store.getState().copy();
    expect(clip.writeText).not.toHaveBeenCalled();
    term.selection = "out";
    const event = new KeyboardEvent("keydown", { key: "C", code: "KeyC", ctrlKey: true, shiftKey: true, cancelable: true });
    expect(term.keyHandler!(event)).toBe(false);
    expect(event.defaultPrevented).toBe(true);
    await flush();
    expect(clip.writeText).toHaveBeenCalledWith("out");
    await store.getState().paste();
    await flush();
    expect(fake.callsOf("terminal_write").map((a) => a.data)).toEqual(["echo hi"]);
    clip.writeText.mockRejectedValueOnce(new Error("denied"));
    await store.getState().copy();
    expect(store.getState().error).toBe("Clipboard is unavailable. Try Ctrl+C with text selected.");
  });
});

describe("output acknowledgements", () => {
  const bytes = (n: number) => new Uint8Array(n).fill(0x78);

  async function flooding() {
    const fake = backend();
    const { store, emulators } = setup();
    const id = (await store.getState().open())!;
    const channel = fake.channelOf("terminal_open", "output");
    return { fake, store, id, term: emulators.made[0]!, send: (n: number) => fake.send(channel, { type: "data", data: bytes(n) }) };
  }

  it("acknowledges only what the emulator parsed, in steps of at least ACK_STEP bytes", async () => {
    const { fake, id, term, send } = await flooding();
    send(70000);
    await flush();
    expect(fake.callsOf("terminal_ack")).toEqual([]);
    term.parse();
    await flush();
    expect(fake.callsOf("terminal_ack")).toEqual([{ id, bytes: 70000 }]);

    const echoes = Math.ceil(ACK_STEP / 100) + 10;
    for (let i = 0; i < echoes; i++) send(100); // keystroke echoes
    term.parse();
    await flush();
    const first = Math.ceil(ACK_STEP / 100) * 100;
    expect(fake.callsOf("terminal_ack").map((a) => a.bytes)).toEqual([70000, first]);
    send(ACK_STEP - 1000); // with the 1000 bytes left over from the echoes
    term.parse();
    await flush();
    expect(fake.callsOf("terminal_ack").map((a) => a.bytes)).toEqual([70000, first, ACK_STEP]);
  });

  it("acknowledges nothing for a tab closed while its writes are still being parsed", async () => {
    const { fake, store, id, term, send } = await flooding();
    send(40000);
    send(40000);
    store.getState().close(id);
    term.parse();
    await flush();
    expect(fake.callsOf("terminal_ack")).toEqual([]);
    expect(fake.callsOf("terminal_close")).toEqual([{ id }]);
  });

  /** Two tabs, the first to flood and the second to type into, on a page clock held still: the
   * echo's turn lasts 150 ms of it, and a busy machine pausing the test that long must not end
   * the turn before the flood arrives. */
  async function twoTabs(body: (tabs: Awaited<ReturnType<typeof openTwo>>) => Promise<void>) {
    vi.useFakeTimers({ toFake: ["performance"] });
    try {
      await body(await openTwo());
    } finally {
      vi.useRealTimers();
    }
  }

  async function openTwo() {
    const fake = backend();
    const { store, emulators } = setup();
    await store.getState().open();
    const typingId = (await store.getState().open())!;
    const [flooding, typing] = emulators.made as [FakeEmulator, FakeEmulator];
    return { fake, store, typingId, flooding, typing };
  }

  it("a keystroke in one tab makes another tab's flood wait its turn, without losing a byte", async () => {
    await twoTabs(async ({ fake, flooding, typing }) => {
      // Two acknowledgement steps, so that every byte of it is acknowledged.
      const flood = Uint8Array.from({ length: 2 * ACK_STEP }, (_, i) => 0x41 + (i % 26));
      typing.type("x");
      fake.send(fake.channelOf("terminal_open", "output", 0), { type: "data", data: flood });
      fake.send(fake.channelOf("terminal_open", "output", 1), { type: "data", data: Uint8Array.of(0x78) });
      expect(flooding.written.map((w) => w.length)).toEqual([YIELD_BYTES]);
      expect(typing.written).toEqual([[0x78]]);
      for (let i = 0; i < 20 && flooding.written.flat().length < flood.length; i++) {
        flooding.parse();
        await flush();
      }
      expect(flooding.written.flat()).toEqual([...flood]);
      flooding.parse();
      await flush();
      expect(fake.callsOf("terminal_ack").reduce((sum, a) => sum + (a.bytes as number), 0)).toBe(flood.length);
    });
  });

  it("a tab closed right after a keystroke holds back no other tab's flood", async () => {
    await twoTabs(async ({ fake, store, typingId, flooding, typing }) => {
      typing.type("x");
      store.getState().close(typingId);
      fake.send(fake.channelOf("terminal_open", "output", 0), { type: "data", data: bytes(3 * YIELD_BYTES) });
      expect(flooding.written.map((w) => w.length)).toEqual([3 * YIELD_BYTES]);
    });
  });

  it("keeps the step below the backend's low watermark, so a paused terminal always resumes", () => {
    const sent: number[] = [];
    const acks = new OutputAcks((n) => sent.push(n), ACK_STEP);
    [ACK_STEP - 2000, 1000, 999].forEach((n) => acks.parsed(n));
    expect(sent).toEqual([]);
    acks.parsed(1);
    expect(sent).toEqual([ACK_STEP]);
    expect(ACK_STEP).toBeLessThan(65536);
  });
});

describe("default emulator", () => {
  it("is an xterm.js terminal with the fit add-on and the preference sizes", async () => {
    const { createXterm } = await import("../src/terminal/emulator");
    const { term, fit } = createXterm(13, 1000);
    expect(term.options).toMatchObject({ fontSize: 13, scrollback: 1000, cursorStyle: "bar" });
    expect(typeof fit.fit).toBe("function");
    term.dispose();
  });
});
