import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { registerActions } from "../src/actions/registry";
import type { ActionRegistration } from "../src/actions/registry";
import { useState } from "react";
import { contextMenuStore } from "../src/components/contextMenuStore";
import type { MenuAction } from "../src/components/contextMenuStore";
import { TEXT_CHANGED, workspaceMenuHandler } from "../src/components/workspaceMenuHandler";
import type { WorkspaceOperations } from "../src/components/workspaceMenuHandler";
import { ACTIONS, bindAction } from "../src/actions/actions";
import type { Action } from "../src/actions/actions";
import { makeSession } from "../src/storage/sessions";

const MENU_ACTIONS = [
  "newSession", "focusComposer", "showAgents", "showChanges", "showInstructions", "settings", "toggleSidebar",
  "toggleContext", "toggleTerminal", "resetLayout", "refreshUsage",
] as const;

// The workspace's commands as the menu finds them: registered by id.
let registered: ActionRegistration | null = null;
type MenuActions = Record<(typeof MENU_ACTIONS)[number], Action>;

function operations(
  overrides: Partial<WorkspaceOperations> = {},
  shown: { sidebar?: boolean; context?: boolean } = {},
): WorkspaceOperations & { actions: MenuActions } {
  const session = { ...makeSession(), id: "s1", title: "Fix login", messages: ["First task"], instructions: "" };
  const panels: Record<string, boolean> = { toggleSidebar: shown.sidebar ?? true, toggleContext: shown.context ?? false, toggleTerminal: false };
  const actions = Object.fromEntries(
    MENU_ACTIONS.map((id) => [id, bindAction(ACTIONS[id], { run: vi.fn(), shown: panels[id] })]),
  ) as unknown as MenuActions;
  registered?.dispose();
  registered = registerActions(Object.values(actions));
  const ops: Record<string, unknown> = { actions, sessions: [session], session, draft: "" };
  for (const name of [
    "newSession", "openSession", "renameSession", "deleteSession", "duplicateSession", "setProvider", "setMode",
    "setDraft", "setInstructions", "refreshUsage", "useMessage", "notice",
  ])
    ops[name] = vi.fn();
  return { ...(ops as unknown as WorkspaceOperations & { actions: MenuActions }), ...overrides };
}

function Harness({ ops, children }: { ops: WorkspaceOperations; children: React.ReactNode }) {
  const [handler] = useState(() => workspaceMenuHandler(() => ops));
  return <div onContextMenu={handler}>{children}</div>;
}

const menuLabels = () =>
  contextMenuStore.getState().menu?.items.map((i) => (i.type === "separator" ? "-" : (i as MenuAction).label)) ?? null;
const menuItem = (label: string) =>
  contextMenuStore.getState().menu!.items.find((i) => i.type !== "separator" && (i as MenuAction).label === label) as MenuAction;

afterEach(() => {
  registered?.dispose();
  registered = null;
  act(() => contextMenuStore.getState().close());
  window.getSelection()?.removeAllRanges();
});

describe("workspace menu targets", () => {
  it("keeps the browser's menu for a field that is not one of the workspace editors", () => {
    render(
      <Harness ops={operations()}>
        <input aria-label="Search settings" />
      </Harness>,
    );
    const notPrevented = fireEvent.contextMenu(screen.getByRole("textbox", { name: "Search settings" }));
    expect(notPrevented).toBe(true);
    expect(menuLabels()).toBeNull();
  });

  it("ignores a right-click inside a dialog", () => {
    render(
      <Harness ops={operations()}>
        <div role="dialog">
          <span>inside</span>
        </div>
      </Harness>,
    );
    fireEvent.contextMenu(screen.getByText("inside"));
    expect(menuLabels()).toBeNull();
  });

  it.each([
    ["session heading", <h1 data-session-id="s1">t</h1>, "Open session"],
    ["saved task", <p data-message-index="0">t</p>, "Copy message"],
    ["provider", <span data-agent-provider="Kiro">t</span>, "Use Kiro in this session"],
    ["composer zone", <div data-workspace-zone="composer">t</div>, "Focus task input"],
    ["context zone", <div data-workspace-zone="context">t</div>, "Edit session instructions"],
    ["terminal zone", <div data-workspace-zone="terminal">t</div>, "Focus task input"],
    ["footer", <footer data-workspace-zone="footer">t</footer>, "Refresh all usage limits"],
    ["anything else", <p>t</p>, "New session"],
  ])("a %s gives its own list", (_name, element, first) => {
    render(<Harness ops={operations()}>{element}</Harness>);
    fireEvent.contextMenu(screen.getByText("t"));
    expect(menuLabels()?.[0]).toBe(first);
  });

  it("a provider element inside a saved task gives the task items", () => {
    render(
      <Harness ops={operations()}>
        <div data-message-index="0">
          <span data-agent-provider="Codex">t</span>
        </div>
      </Harness>,
    );
    fireEvent.contextMenu(screen.getByText("t"));
    expect(menuLabels()).toEqual(["Copy message", "Use as a new task", "New session from message"]);
  });

  it("the general list holds the panels with their check states", () => {
    render(
      <Harness ops={operations({}, { sidebar: true, context: false })}>
        <p>t</p>
      </Harness>,
    );
    fireEvent.contextMenu(screen.getByText("t"));
    expect(menuLabels()).toEqual([
      "New session", "Focus task input", "-", "View agents", "View changes", "Session settings", "Settings", "-",
      "Show sidebar", "Show context panel", "Show terminal", "Reset workspace layout", "-", "Refresh all usage limits",
    ]);
    expect(menuItem("Show sidebar").checked).toBe(true);
    expect(menuItem("Show context panel").checked).toBe(false);
    expect(menuItem("Settings").shortcut).toBe("Ctrl+,");
  });

  it("puts Copy selection first while the page has selected text", () => {
    render(
      <Harness ops={operations()}>
        <p>selected words</p>
      </Harness>,
    );
    const range = document.createRange();
    range.selectNodeContents(screen.getByText("selected words"));
    window.getSelection()!.addRange(range);
    fireEvent.contextMenu(screen.getByText("selected words"));
    expect(menuLabels()?.slice(0, 3)).toEqual(["Copy selection", "-", "New session"]);
  });
});

describe("text-editing items", () => {
  it("the draft field gets the editing items then the composer items; Cut is disabled when read-only", () => {
    render(
      <Harness ops={operations()}>
        <textarea aria-label="draft" data-workspace-editor="draft" readOnly defaultValue="some text" />
      </Harness>,
    );
    const field = screen.getByRole("textbox", { name: "draft" }) as HTMLTextAreaElement;
    field.setSelectionRange(0, 4);
    fireEvent.contextMenu(field);
    expect(menuLabels()?.slice(0, 7)).toEqual(["Cut", "Copy", "Paste", "-", "Select all", "-", "Focus task input"]);
    expect(menuItem("Cut").disabled).toBe(true);
    expect(menuItem("Paste").disabled).toBe(true);
    expect(menuItem("Copy").disabled).toBe(false);
  });

  it("Paste after the draft changed meanwhile changes nothing and says so", async () => {
    const ops = operations();
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText: () => Promise.resolve("pasted"), writeText: () => Promise.resolve() },
    });
    render(
      <Harness ops={ops}>
        <textarea aria-label="draft" data-workspace-editor="draft" defaultValue="before" />
      </Harness>,
    );
    const field = screen.getByRole("textbox", { name: "draft" }) as HTMLTextAreaElement;
    fireEvent.contextMenu(field);
    const paste = menuItem("Paste");
    field.value = "typed meanwhile";
    await act(async () => paste.onSelect());
    expect(ops.notice).toHaveBeenCalledWith(TEXT_CHANGED);
    expect(ops.setDraft).not.toHaveBeenCalled();
  });

  it("Paste puts the clipboard text in place of the selection through the draft setter", async () => {
    const ops = operations();
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText: () => Promise.resolve("NEW"), writeText: () => Promise.resolve() },
    });
    render(
      <Harness ops={ops}>
        <textarea aria-label="draft" data-workspace-editor="draft" defaultValue="one two three" />
      </Harness>,
    );
    const field = screen.getByRole("textbox", { name: "draft" }) as HTMLTextAreaElement;
    field.setSelectionRange(4, 7);
    fireEvent.contextMenu(field);
    await act(async () => menuItem("Paste").onSelect());
    expect(ops.setDraft).toHaveBeenCalledWith("one NEW three");
  });

  it("a page without a clipboard reader tells the keyboard paste", async () => {
    const ops = operations();
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    render(
      <Harness ops={ops}>
        <textarea aria-label="notes" data-workspace-editor="instructions" defaultValue="" />
      </Harness>,
    );
    fireEvent.contextMenu(screen.getByRole("textbox", { name: "notes" }));
    expect(menuItem("Select all").disabled).toBe(true);
    expect(menuItem("Copy all instructions").disabled).toBe(true);
    await act(async () => menuItem("Paste").onSelect());
    expect(ops.notice).toHaveBeenCalledWith("Clipboard access is unavailable. Use Ctrl+V to paste.");
  });

  it("copying reports the label, and a clipboard failure the keyboard shortcut", async () => {
    const ops = operations();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    render(
      <Harness ops={ops}>
        <h1 data-session-id="s1">t</h1>
      </Harness>,
    );
    fireEvent.contextMenu(screen.getByText("t"));
    const copyName = menuItem("Copy session name");
    await act(async () => copyName.onSelect());
    expect(writeText).toHaveBeenCalledWith("Fix login");
    expect(ops.notice).toHaveBeenLastCalledWith("Session name copied.");
    await act(async () => copyName.onSelect());
    expect(ops.notice).toHaveBeenLastCalledWith("Could not access the clipboard. Try the keyboard copy shortcut.");
  });
});
