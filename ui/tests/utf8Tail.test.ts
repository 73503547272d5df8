import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { installFakeBackend } from "./fake";
import { createPreferencesStore } from "../src/stores/preferencesStore";
import { createTerminalStore } from "../src/stores/terminalStore";
import { ACK_STEP } from "../src/terminal/acks";
import { Utf8Tail, completeEnd } from "../src/terminal/utf8Tail";

const u8 = (...b: number[]) => new Uint8Array(b);

describe("completeEnd", () => {
  it.each([
    ["empty", [], 0],
    ["ascii", [0x41, 0x42], 2],
    ["whole four-byte character", [0x41, 0xf0, 0xa0, 0x80, 0x80], 5],
    ["four-byte lead alone", [0x41, 0xf0], 1],
    ["four-byte, two of four", [0x41, 0xf0, 0xa0], 1],
    ["four-byte, three of four", [0x41, 0xf0, 0xa0, 0x80], 1],
    ["three-byte, two of three", [0xe2, 0x94], 0],
    ["whole three-byte character", [0xe2, 0x94, 0x80], 3],
    ["two-byte lead alone", [0x41, 0xc3], 1],
    ["whole two-byte character", [0xc3, 0xa9], 2],
    ["stray continuation bytes", [0x41, 0x80, 0x80, 0x80, 0x80], 5],
    ["invalid lead byte", [0x41, 0xff], 2],
    ["five-byte lead of old UTF-8", [0x41, 0xf8, 0x80], 3],
  ])("%s", (_name, bytes, end) => {
    expect(completeEnd(u8(...bytes))).toBe(end);
  });

  it("joins a character split over three events", () => {
    const tail = new Utf8Tail();
    expect([...tail.take(u8(0x41, 0xf0))]).toEqual([0x41]);
    expect([...tail.take(u8(0xa0))]).toEqual([]);
    expect([...tail.take(u8(0x80, 0x80, 0x42))]).toEqual([0xf0, 0xa0, 0x80, 0x80, 0x42]);
    expect([...tail.flush()]).toEqual([]);
  });
});

describe("output into the real emulator", () => {
  async function realTerminal() {
    const fake = installFakeBackend()
      .answer("terminal_reset", null)
      .answer("terminal_write", null)
      .answer("terminal_close", null)
      .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/usr/bin/bash" }])
      .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: "/p" }))
      .answer("terminal_resize", null)
      .answer("terminal_ack", null);
    const terms: Terminal[] = [];
    const store = createTerminalStore({
      preferences: createPreferencesStore(),
      createEmulator: () => {
        const term = new Terminal({ cols: 40, rows: 5, allowProposedApi: true });
        terms.push(term);
        return { term, fit: { fit() {} } };
      },
    });
    store.getState().selectProject("p", "/p");
    await store.getState().open();
    const channel = fake.channelOf("terminal_open", "output");
    const send = (bytes: number[]) => fake.send(channel, { type: "data", data: Uint8Array.from(bytes) });
    const parsed = () => new Promise<void>((r) => terms[0]!.write("", r));
    const line = () => terms[0]!.buffer.active.getLine(0)!.translateToString(true);
    return { fake, send, parsed, line };
  }

  it.each([
    ["U+20000 split after three bytes", [[0xf0, 0xa0, 0x80], [0x80]], "\u{20000}"],
    ["U+20000 split after one byte", [[0xf0], [0xa0, 0x80, 0x80]], "\u{20000}"],
    ["a dash split after two bytes", [[0xe2, 0x80], [0x94]], "\u2014"],
    ["a character in three events", [[0xf0], [0xa0], [0x80, 0x80]], "\u{20000}"],
  ])("%s arrives whole", async (_name, events, shown) => {
    const { send, parsed, line } = await realTerminal();
    for (const bytes of events) send(bytes);
    send([0x41]);
    await parsed();
    expect(line()).toBe(shown + "A");
  });

  it("acknowledges every byte, also those held for the next event", async () => {
    const { fake, send, parsed } = await realTerminal();
    const half = Array.from({ length: ACK_STEP / 2 - 1 }, () => 0x41);
    send([...half, 0xf0, 0xa0]);
    send([0x80, 0x80, ...half]);
    await parsed();
    expect(fake.callsOf("terminal_ack").map((a) => a.bytes)).toEqual([2 * (ACK_STEP / 2 - 1) + 4]);
  });
});
