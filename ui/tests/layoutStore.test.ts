import { describe, expect, it } from "vitest";
import { createLayoutStore } from "../src/stores/layoutStore";
import { createPreferencesStore } from "../src/stores/preferencesStore";

function layout(windowHeight = 820) {
  const preferences = createPreferencesStore();
  const store = createLayoutStore({ preferences, wideWindow: () => false });
  store.getState().setWindowHeight(windowHeight);
  return { preferences, store };
}

describe("layout store", () => {
  // [window height, height asked for, height shown]: the dock gives way to the view above it
  // (106 px of title bar, toolbar and status bar, 312 px of view), never below 140 px.
  it.each([
    [820, 240, 240],
    [640, 240, 222],
    [560, 240, 142],
    [500, 240, 140],
    [1000, 700, 582],
    [1000, 100, 140],
  ])("in a window %i px tall a dock asked %i px high shows %i px", (windowHeight, asked, shown) => {
    const { preferences, store } = layout(windowHeight);
    preferences.getState().update({ terminalHeight: asked });
    expect(store.getState().dockHeight).toBe(shown);
  });

  it("keeps the height asked for while the window is short, and shows it again once there is room", () => {
    const { preferences, store } = layout(560);
    store.getState().setTerminalHeight(300);
    expect([store.getState().dockHeight, preferences.getState().preferences.terminalHeight]).toEqual([142, 300]);
    store.getState().setWindowHeight(900);
    expect(store.getState().dockHeight).toBe(300);
  });

  it("keeps its commands through a resize, and rebuilds only the one whose part shows or hides", () => {
    const { preferences, store } = layout();
    const before = store.getState().actions;
    store.getState().setWindowHeight(600);
    expect(store.getState().actions).toBe(before);
    preferences.getState().update({ terminalVisible: true });
    const after = store.getState().actions;
    expect([after.toggleTerminal === before.toggleTerminal, after.toggleSidebar === before.toggleSidebar]).toEqual([false, true]);
  });

  it("follows the preferences written elsewhere (the settings page), and writes through them", () => {
    const { preferences, store } = layout();
    preferences.getState().update({ terminalVisible: true, sidebarVisible: false });
    expect(store.getState().actions.toggleTerminal.shown).toBe(true);
    expect(store.getState().actions.toggleSidebar.shown).toBe(false);
    store.getState().actions.toggleSidebar.run();
    store.getState().actions.toggleTerminal.run();
    expect(preferences.getState().preferences).toMatchObject({ sidebarVisible: true, terminalVisible: false });
  });

  it("shows the context panel on the leader page only once it is asked for, and never in the settings", () => {
    const { preferences, store } = layout();
    preferences.getState().update({ contextVisible: true });
    expect(store.getState().contextShown).toBe(false);
    store.getState().setView("session");
    expect(store.getState().contextShown).toBe(true);
    store.getState().setView("leader");
    store.getState().actions.toggleContext.run();
    expect([store.getState().contextShown, preferences.getState().preferences.contextVisible]).toEqual([true, true]);
    store.getState().setView("settings");
    expect(store.getState().contextShown).toBe(false);
    store.getState().resetFrame();
    expect([store.getState().view, store.getState().contextShown]).toEqual(["leader", false]);
  });
});
