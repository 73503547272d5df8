import { vi } from "vitest";

// The frame's tests stand the views it hosts in with empty regions: those views have their
// own tests, and loading them all for every fresh page would only slow these down.
vi.mock("../src/views/leader/TeamLeaderPage", () => ({ TeamLeaderPage: () => null }));
vi.mock("../src/views/agents/AgentsPage", () => ({ AgentsPage: () => null }));
vi.mock("../src/views/settings/SettingsPage", () => ({ SettingsPage: () => null }));
vi.mock("../src/views/terminal/TerminalDock", () => ({ TerminalDock: () => null }));
vi.mock("../src/components/UpdateButton", () => ({ UpdateButton: () => null }));
