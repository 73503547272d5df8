import { afterEach, describe, expect, it, vi } from "vitest";
import { PREFERENCES_KEY } from "../src/storage/keys";
import { defaultPreferences, loadPreferences, normalizePreferences } from "../src/storage/preferences";
import type { Preferences } from "../src/storage/preferences";
import { createPreferencesStore } from "../src/stores/preferencesStore";

function setWidth(wide: boolean | "throws") {
  window.matchMedia = ((query: string) => {
    if (wide === "throws") throw new Error("no media queries");
    return { matches: wide, media: query } as MediaQueryList;
  }) as typeof window.matchMedia;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("normalizePreferences", () => {
  const cases: [string, Partial<Record<keyof Preferences, unknown>>, Partial<Preferences>][] = [
    ["height below the range", { terminalHeight: 100 }, { terminalHeight: 140 }],
    ["height above the range", { terminalHeight: 900 }, { terminalHeight: 700 }],
    ["height rounded", { terminalHeight: 250.6 }, { terminalHeight: 251 }],
    ["height as text", { terminalHeight: "300" }, { terminalHeight: 240 }],
    ["height not finite", { terminalHeight: Infinity }, { terminalHeight: 240 }],
    ["interval not listed", { usageRefreshMinutes: 3 }, { usageRefreshMinutes: 5 }],
    ["interval as text", { usageRefreshMinutes: "10" }, { usageRefreshMinutes: 5 }],
    ["font size not listed", { terminalFontSize: 15 }, { terminalFontSize: 12 }],
    ["chrome font kept", { chromeFontSize: 14 }, { chromeFontSize: 14 }],
    ["provider in lower case", { defaultProvider: "codex" }, { defaultProvider: "Codex" }],
    ["provider kept", { defaultProvider: "Kiro" }, { defaultProvider: "Kiro" }],
    ["mode outside the three", { defaultMode: "Debug" }, { defaultMode: "Build" }],
    ["shortcut kept", { submitShortcut: "ctrl-enter" }, { submitShortcut: "ctrl-enter" }],
    ["shortcut unknown", { submitShortcut: "cmd-enter" }, { submitShortcut: "enter" }],
    ["boolean as text", { sidebarVisible: "false" }, { sidebarVisible: true }],
    ["boolean kept", { terminalVisible: true }, { terminalVisible: true }],
    ["scrollback kept", { terminalScrollback: 20000 }, { terminalScrollback: 20000 }],
    ["Linux shell id kept", { terminalShell: "zsh" }, { terminalShell: "zsh" }],
    ["pwsh keeps its id", { terminalShell: "powershell" }, { terminalShell: "powershell" }],
    ["legacy default kept", { terminalShell: "default" }, { terminalShell: "default" }],
    ["Windows-only shell", { terminalShell: "cmd" }, { terminalShell: "auto" }],
    ["instructions not text", { defaultInstructions: 5 }, { defaultInstructions: "" }],
  ];
  it.each(cases)("%s", (_name, stored, expected) => {
    expect(normalizePreferences(stored)).toMatchObject(expected);
  });

  it("trims and checks default models, keeping exactly the three keys", () => {
    const got = normalizePreferences({
      defaultModels: { Codex: " opus ", "Claude Code": "-bad", Kiro: "a".repeat(161), Other: "x" },
    });
    expect(got.defaultModels).toEqual({ Codex: "opus", "Claude Code": "", Kiro: "" });
    expect(normalizePreferences({ defaultModels: { Kiro: "has space" } }).defaultModels.Kiro).toBe("");
  });

  it("cuts default instructions to 8000 code points", () => {
    expect(normalizePreferences({ defaultInstructions: "x".repeat(9000) }).defaultInstructions).toHaveLength(8000);
    const emoji = "😀".repeat(8001);
    const cut = normalizePreferences({ defaultInstructions: emoji }).defaultInstructions;
    expect([...cut]).toHaveLength(8000);
    expect(cut.endsWith("😀")).toBe(true);
  });

  it("has 21 fields", () => {
    expect(Object.keys(defaultPreferences())).toHaveLength(21);
    expect(Object.keys(normalizePreferences(null)).sort()).toEqual(Object.keys(defaultPreferences()).sort());
  });
});

describe("loadPreferences", () => {
  it.each(["null", "[]", "{}"])("stored %s gives every default with the context panel on", (text) => {
    setWidth(false);
    window.localStorage.setItem(PREFERENCES_KEY, text);
    expect(loadPreferences()).toEqual(defaultPreferences());
  });

  it.each([
    [false, false],
    [true, true],
    ["throws" as const, true],
  ])("with nothing stored the context panel follows the width (%s)", (wide, expected) => {
    setWidth(wide);
    expect(loadPreferences().contextVisible).toBe(expected);
  });

  it("treats unparsable text and a throwing storage as nothing stored", () => {
    setWidth(false);
    window.localStorage.setItem(PREFERENCES_KEY, "{oops");
    expect(loadPreferences().contextVisible).toBe(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(loadPreferences()).toEqual({ ...defaultPreferences(), contextVisible: false });
  });
});

describe("preferencesStore", () => {
  it("normalises updates, saves them and flips through a function", () => {
    const store = createPreferencesStore();
    store.getState().update({ terminalHeight: 1000 });
    store.getState().setPreference("reduceMotion", (v) => !v);
    expect(store.getState().preferences).toMatchObject({ terminalHeight: 700, reduceMotion: true });
    expect(JSON.parse(window.localStorage.getItem(PREFERENCES_KEY)!)).toMatchObject({
      terminalHeight: 700,
      reduceMotion: true,
    });
    expect(store.getState().persisted).toBe(true);
  });

  it("keeps values for the visit when a save fails, and recovers on the next save", () => {
    const store = createPreferencesStore();
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    store.getState().setPreference("terminalVisible", true);
    expect(store.getState()).toMatchObject({ persisted: false, preferences: { terminalVisible: true } });
    spy.mockRestore();
    store.getState().setPreference("sidebarVisible", false);
    expect(store.getState().persisted).toBe(true);
  });

  it("reset restores defaults with the context panel on, even in a narrow window", () => {
    setWidth(false);
    const store = createPreferencesStore();
    expect(store.getState().preferences.contextVisible).toBe(false);
    store.getState().update({ chromeFontSize: 14 });
    store.getState().reset();
    expect(store.getState().preferences).toEqual(defaultPreferences());
  });
});
