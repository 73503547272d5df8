import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import type { KiroStatus } from "../src/shell";
import { visibleGroups } from "../src/views/settings/settingsGroups";

vi.mock("../src/terminal/emulator", async (original) => ({
  ...(await original<typeof import("../src/terminal/emulator")>()),
  createXterm: (await import("./terminalFakes")).fakeXterm,
}));

// First renders load every view module; on a loaded machine that takes more than 5 s.
const RENDER_TIMEOUT = { timeout: 30000 };
const { modelCatalogStore, preferencesStore, teamStore, terminalStore } = await import("../src/stores");
const { SettingsPage } = await import("../src/views/settings/SettingsPage");
const { KIRO_NOT_INSTALLED, KIRO_OUTSIDE_SHELL, KIRO_RESTART, KIRO_LOGIN_STARTED, kiroErrorText } = await import(
  "../src/views/settings/kiroConnection"
);

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const labels = (search: string) => visibleGroups("sessions", search).flatMap((g) => g.rows.map((r) => r.label));

function backend(kiro: KiroStatus = { installed: true, signedIn: false, message: "Kiro CLI is not signed in.", cliPath: "/usr/local/bin/kiro-cli" }): FakeBackend {
  return installFakeBackend()
    .answer("terminal_reset", null)
    .answer("terminal_shells", [{ id: "bash", label: "Bash", path: "/bin/bash" }])
    .on("terminal_open", (a) => ({ id: a.id, shell: "Bash", cwd: String(a.cwd) }))
    .answer("terminal_resize", null)
    .answer("terminal_close", null)
    .answer("kiro_status", kiro)
    .answer("agent_availability", { Codex: true, "Claude Code": false, Kiro: true })
    .answer("kiro_usage", { signedIn: true, planName: null, windows: [], credits: null, error: null, fetchedAt: 1 })
    .on("agent_models", () => [{ id: "m-1", label: "Model one" }]);
}

async function openAccounts() {
  render(<SettingsPage />);
  fireEvent.click(screen.getByRole("button", { name: "AI accounts" }));
  await flush();
}

describe("settings search", RENDER_TIMEOUT, () => {
  it("refresh finds only the usage group's three refresh rows", () => {
    const groups = visibleGroups("sessions", "  Refresh ");
    expect(groups.map((g) => g.id)).toEqual(["usage"]);
    expect(labels("refresh")).toEqual(["Automatic usage checks", "Refresh interval", "Refresh when returning to the app"]);
  });

  it("terminal finds its group and the rows of other groups that mention it", () => {
    expect(labels("terminal")).toEqual([
      "Kiro account",
      "Show terminal panel",
      "Default shell",
      "Terminal text size",
      "Scrollback history",
      "Toggle terminal",
      "Copy terminal selection",
      "Paste into terminal",
    ]);
  });

  it("without search text shows only the selected group", () => {
    expect(visibleGroups("keyboard", "   ").map((g) => g.id)).toEqual(["keyboard"]);
  });

  it("says when nothing matches and leaves no category marked current", () => {
    render(<SettingsPage />);
    const field = screen.getByRole("searchbox", { name: "Search settings" });
    expect(document.activeElement).toBe(field);
    expect(screen.getByRole("button", { name: "Session defaults" }).getAttribute("aria-current")).toBe("page");
    fireEvent.change(field, { target: { value: "xyzzy" } });
    expect(screen.getByText("No settings match “xyzzy”.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Session defaults" }).getAttribute("aria-current")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }));
    expect((field as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("heading", { name: "Terminal" })).toBeTruthy();
  });
});

describe("SettingsPage", RENDER_TIMEOUT, () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = backend();
    preferencesStore.getState().reset();
  });
  afterEach(() => {
    for (const t of terminalStore.getState().tabs) terminalStore.getState().close(t.id);
    terminalStore.setState({ projectId: null, error: "" });
  });

  it("asks for each provider's models once when opened twice within a minute", async () => {
    modelCatalogStore.setState({ catalogs: {} });
    const first = render(<SettingsPage />);
    await flush();
    first.unmount();
    render(<SettingsPage />);
    await flush();
    expect(fake.callsOf("agent_models").map((a) => a.provider)).toEqual(["Codex", "Claude Code", "Kiro"]);
    expect(screen.getByRole("combobox", { name: "Claude Code default model" })).toBeTruthy();
  });

  it("writes numeric selects as numbers and the shells from the backend's list", async () => {
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }));
    await flush();
    fireEvent.change(screen.getByLabelText("Terminal text size"), { target: { value: "16" } });
    fireEvent.change(screen.getByLabelText("Scrollback history"), { target: { value: "20000" } });
    expect(preferencesStore.getState().preferences.terminalFontSize).toBe(16);
    expect(preferencesStore.getState().preferences.terminalScrollback).toBe(20000);
    const shell = screen.getByLabelText("Default shell") as HTMLSelectElement;
    expect([...shell.options].map((o) => [o.value, o.text])).toEqual([
      ["auto", "Automatic"],
      ["bash", "Bash"],
    ]);
    fireEvent.change(shell, { target: { value: "bash" } });
    expect(preferencesStore.getState().preferences.terminalShell).toBe("bash");
  });

  it("disables the interval and focus rows while automatic checks are off, keeping their values", () => {
    preferencesStore.getState().update({ usageAutoRefresh: false, usageRefreshMinutes: 10, usageRefreshOnFocus: false });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Usage limits" }));
    const interval = screen.getByLabelText("Refresh interval") as HTMLSelectElement;
    const focus = screen.getByLabelText("Refresh when returning to the app") as HTMLInputElement;
    expect(interval.disabled).toBe(true);
    expect(interval.value).toBe("10");
    expect(interval.selectedOptions[0]!.text).toBe("10 minutes");
    expect(focus.disabled).toBe(true);
    expect(focus.checked).toBe(false);
    fireEvent.click(screen.getByLabelText("Automatic usage checks"));
    expect(interval.disabled).toBe(false);
    expect(screen.getByRole("button", { name: "Check usage now" })).toBeTruthy();
  });

  it("restores the defaults, the context panel shown even in a narrow window, and keeps sessions", () => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: false, media: query }));
    const sessionsKey = "tarvix-agentic.workspace.v1.p1";
    window.localStorage.setItem(sessionsKey, '{"sessions":[]}');
    preferencesStore.getState().update({ contextVisible: false, terminalFontSize: 18, defaultInstructions: "Be brief." });
    render(<SettingsPage />);
    expect(screen.queryByText("Preferences restored.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    const p = preferencesStore.getState().preferences;
    expect(p.contextVisible).toBe(true);
    expect(p.terminalFontSize).toBe(12);
    expect(p.defaultInstructions).toBe("");
    expect(screen.getByText("Preferences restored.")).toBeTruthy();
    expect(window.localStorage.getItem(sessionsKey)).toBe('{"sessions":[]}');
  });

  it("shows the save state and runs the back action", () => {
    const back = vi.fn();
    render(<SettingsPage onBack={back} />);
    expect(screen.getByText("Saved locally")).toBeTruthy();
    act(() => preferencesStore.setState({ persisted: false }));
    expect(screen.getByText("Storage unavailable · changes apply for this visit")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to session" }));
    expect(back).toHaveBeenCalledOnce();
  });

  it("shows the key texts by the save shortcut", () => {
    preferencesStore.getState().update({ submitShortcut: "ctrl-enter" });
    const { container } = render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Keyboard shortcuts" }));
    const keys = (id: string) => container.querySelector(`[data-setting="${id}"] kbd`)!.textContent;
    expect(keys("shortcut-task")).toBe("Ctrl + Enter");
    expect(keys("shortcut-newline")).toBe("Enter");
    expect(keys("shortcut-terminal")).toBe("Ctrl + `");
  });
});

describe("KiroConnection", RENDER_TIMEOUT, () => {
  afterEach(() => {
    for (const t of terminalStore.getState().tabs) terminalStore.getState().close(t.id);
    terminalStore.setState({ projectId: null, error: "" });
  });

  it.each([
    ["Command kiro_status not found", KIRO_RESTART],
    ["unknown command: KIRO_STATUS", KIRO_RESTART],
    ["Kiro CLI timed out.", "Kiro CLI timed out."],
  ])("a refusal %j reads %j", (sentence, shown) => {
    installFakeBackend();
    expect(kiroErrorText(sentence)).toBe(shown);
  });

  it("outside the shell always reads the desktop-app text", () => {
    expect(kiroErrorText(new Error("anything"))).toBe(KIRO_OUTSIDE_SHELL);
  });

  it("shows the status and CLI path, and connect without the CLI opens no terminal", async () => {
    const fake = backend({ installed: false, signedIn: false, message: "Kiro CLI not found.", cliPath: null });
    terminalStore.getState().selectProject("p1", "/home/dev/p1");
    await openAccounts();
    expect(screen.getByText("Kiro CLI not found.")).toBeTruthy();
    expect(screen.queryByText("CLI:", { exact: false })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Connect Kiro" }));
    await flush();
    expect(screen.getByText(KIRO_NOT_INSTALLED)).toBeTruthy();
    expect(fake.callsOf("terminal_open")).toHaveLength(0);
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(false);
  });

  it("connect opens a Kiro login terminal in the project folder", async () => {
    const fake = backend();
    terminalStore.getState().selectProject("p1", "/home/dev/p1");
    await openAccounts();
    expect(screen.getByText("/usr/local/bin/kiro-cli")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Connect Kiro" }));
    await flush();
    await flush();
    expect(fake.callsOf("terminal_open")).toEqual([
      expect.objectContaining({ cwd: "/home/dev/p1", loginProvider: "Kiro", agentId: null }),
    ]);
    expect(terminalStore.getState().tabs[0]).toMatchObject({ projectId: "p1", label: "Kiro login" });
    expect(preferencesStore.getState().preferences.terminalVisible).toBe(true);
    expect(screen.getByText(KIRO_LOGIN_STARTED)).toBeTruthy();
  });

  it("with twelve terminals open shows the terminal store's refusal after Error: ", async () => {
    backend();
    terminalStore.getState().selectProject("p1", "/home/dev/p1");
    for (let i = 0; i < 12; i++) await terminalStore.getState().open();
    await openAccounts();
    fireEvent.click(screen.getByRole("button", { name: "Connect Kiro" }));
    await flush();
    expect(
      screen.getByText("Error: Close a terminal before opening another (maximum 12 tabs)."),
    ).toBeTruthy();
    expect(terminalStore.getState().tabs).toHaveLength(12);
  });

  it("check connection refreshes the status, the installed agents and the Kiro usage", async () => {
    const fake = backend();
    await openAccounts();
    teamStore.setState({ available: {} });
    fake.answer("kiro_status", { installed: true, signedIn: true, message: "Signed in to Kiro.", cliPath: null });
    fireEvent.click(screen.getByRole("button", { name: "Check connection" }));
    await flush();
    expect(screen.getByText("Signed in to Kiro.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reconnect Kiro" })).toBeTruthy();
    expect(teamStore.getState().available).toEqual({ Codex: true, "Claude Code": false, Kiro: true });
    expect(fake.callsOf("kiro_usage")).toEqual([{ force: true }]);

    fake.refuse("agent_availability", "Could not look for agents.");
    await act(() => teamStore.getState().refreshAgentAvailability());
    expect(teamStore.getState().available).toEqual({ Codex: true, "Claude Code": false, Kiro: true });
  });

  it("a failed status check shows its text and keeps the buttons usable", async () => {
    const fake = backend();
    fake.refuse("kiro_status", "Command kiro_status not found");
    await openAccounts();
    expect(screen.getByText(KIRO_RESTART)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Check connection" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
