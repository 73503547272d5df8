import { vi } from "vitest";

// The frame's tests stand the views it hosts in with empty regions: those views have their
// own tests, and loading them all for every fresh page would only slow these down.
vi.mock("../src/views/leader/TeamLeaderPage", () => ({ TeamLeaderPage: () => null }));
vi.mock("../src/views/agents/AgentsPage", () => ({ AgentsPage: () => null }));
vi.mock("../src/views/settings/SettingsPage", () => ({ SettingsPage: () => null }));
vi.mock("../src/views/terminal/TerminalDock", () => ({ TerminalDock: () => null }));
vi.mock("../src/components/UpdateButton", () => ({ UpdateButton: () => null }));

/**
 * Waits for the modules the page fetches on its own after its first frames (the workspace it
 * preloads, the update dialog, the settings page when shown). A page test waits for them before
 * it ends: one still loading when the environment is torn down fails the run.
 */
export async function laterModulesLoaded(): Promise<void> {
  await Promise.all([
    import("../src/views/workspace/ProjectWorkspace"),
    import("../src/views/update/UpdateDialog"),
    import("../src/views/settings/SettingsPage"),
  ]);
}
