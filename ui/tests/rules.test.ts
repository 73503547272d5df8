import { describe, expect, it } from "vitest";
import { normalizeModelId } from "../src/rules/modelId";
import { isSubmitKey } from "../src/rules/submitKey";
import type { SubmitKeyEvent } from "../src/rules/submitKey";

describe("normalizeModelId", () => {
  it.each([
    [" opus ", "opus"],
    ["gpt-5.1-codex", "gpt-5.1-codex"],
    ["anthropic/claude:3[1m]_x", "anthropic/claude:3[1m]_x"],
    ["-starts-with-hyphen", ""],
    ["has space", ""],
    ["a".repeat(160), "a".repeat(160)],
    ["a".repeat(161), ""],
    ["", ""],
    ["   ", ""],
    ["ünicode", ""],
    [42, ""],
    [null, ""],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeModelId(input)).toBe(expected);
  });
});

describe("isSubmitKey", () => {
  const key = (extra: Partial<SubmitKeyEvent> = {}): SubmitKeyEvent => ({
    key: "Enter", shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...extra,
  });
  it.each([
    ["enter", key(), true],
    ["enter", key({ shiftKey: true }), false],
    ["enter", key({ ctrlKey: true }), false],
    ["enter", key({ metaKey: true }), false],
    ["enter", key({ altKey: true }), false],
    ["enter", key({ isComposing: true }), false],
    ["enter", key({ nativeEvent: { isComposing: true } }), false],
    ["enter", key({ keyCode: 229 }), false],
    ["enter", key({ key: "a" }), false],
    ["ctrl-enter", key(), false],
    ["ctrl-enter", key({ ctrlKey: true }), true],
    ["ctrl-enter", key({ metaKey: true }), true],
    ["ctrl-enter", key({ ctrlKey: true, shiftKey: true }), false],
    ["ctrl-enter", key({ ctrlKey: true, isComposing: true }), false],
  ] as const)("%s %j -> %s", (shortcut, event, expected) => {
    expect(isSubmitKey(event, shortcut)).toBe(expected);
  });
});
