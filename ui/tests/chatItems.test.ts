import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../src/shell";
import { keepUnchanged, nextSnapshot } from "../src/views/leader/chatItems";

const m = (id: string, text: string, role = "assistant"): ChatMessage => ({ id, role, text, provider: "Codex" });

describe("the unchanged-message rule of the chat poll", () => {
  it("keeps the same objects for equal messages and new ones for changed ones", () => {
    const before = [m("a", "one"), m("b", "two"), m("c", "three")];
    const cases: { name: string; after: ChatMessage[]; kept: boolean[]; sameList: boolean }[] = [
      { name: "identical copies", after: before.map((x) => ({ ...x })), kept: [true, true, true], sameList: true },
      { name: "last text grown", after: [m("a", "one"), m("b", "two"), m("c", "three and more")], kept: [true, true, false], sameList: false },
      { name: "role changed", after: [m("a", "one"), m("b", "two", "tool"), m("c", "three")], kept: [true, false, true], sameList: false },
      { name: "one appended", after: [...before.map((x) => ({ ...x })), m("d", "four")], kept: [true, true, true, false], sameList: false },
      { name: "oldest dropped", after: [m("b", "two"), m("c", "three")], kept: [true, true], sameList: false },
    ];
    for (const c of cases) {
      const items = keepUnchanged(before, c.after);
      expect(items.map((x) => before.includes(x)), c.name).toEqual(c.kept);
      expect(items === before, c.name).toBe(c.sameList);
      expect(items.map((x) => x.text), c.name).toEqual(c.after.map((x) => x.text));
    }
  });

  it("keeps the snapshot itself when an answer brings nothing new", () => {
    const first = nextSnapshot(null, { items: [m("a", "one")], busy: false, revision: "1" });
    expect(nextSnapshot(first, { busy: false, revision: "1" })).toBe(first);
    expect(nextSnapshot(first, { items: [m("a", "one")], busy: false })).toBe(first);
    const working = nextSnapshot(first, { busy: true, revision: "1" });
    expect(working).toEqual({ items: first.items, busy: true });
    expect(working.items).toBe(first.items);
  });
});
