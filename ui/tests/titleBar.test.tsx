import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SessionDialog } from "../src/components/SessionDialog";
import { TitleBar } from "../src/components/TitleBar";
import { ACTIONS, bindAction } from "../src/actions/actions";
import type { Action } from "../src/actions/actions";
import { registerActions } from "../src/actions/registry";
import type { ActionRegistration } from "../src/actions/registry";
import { installFakeBackend, Refusal } from "./fake";
import { makeSession } from "../src/storage/sessions";

type TitleBarActions = Record<"newSession" | "toggleTerminal" | "settings" | "help", Action>;

function actions(overrides: Partial<TitleBarActions> = {}): TitleBarActions {
  return {
    newSession: bindAction(ACTIONS.newSession, { run: vi.fn() }),
    toggleTerminal: bindAction(ACTIONS.toggleTerminal, { run: vi.fn() }),
    settings: bindAction(ACTIONS.settings, { run: vi.fn() }),
    help: bindAction(ACTIONS.help, { run: vi.fn() }),
    ...overrides,
  };
}

let registered: ActionRegistration | null = null;
afterEach(() => {
  registered?.dispose();
  registered = null;
});

function bar(title: string, onError = vi.fn(), extra: Partial<TitleBarActions> = {}) {
  registered = registerActions(Object.values(actions(extra)));
  return render(<TitleBar title={title} onError={onError} />);
}

describe("TitleBar", () => {
  it("sets the document and the window title to the page title and the product name", async () => {
    const backend = installFakeBackend().onPost("movaneWindow", () => false);
    bar("Agents");
    expect(document.title).toBe("Agents — Movane");
    await waitFor(() => expect(backend.postsTo("movaneWindow")).toContainEqual({ op: "setTitle", title: "Agents — Movane" }));
  });

  it("outside the shell the window buttons and Close window are disabled", () => {
    bar("Team leader");
    for (const name of ["Minimize window", "Maximize window", "Close window"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "File" }));
    const group = screen.getByRole("group", { name: "File actions" });
    expect((within(group).getByRole("button", { name: /Close window/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a failing window call becomes a notice naming the action", async () => {
    const onError = vi.fn();
    installFakeBackend().onPost("movaneWindow", (m) => {
      if (m.op === "toggleMaximize") throw new Refusal("no compositor");
      return m.op === "isFocused";
    });
    bar("Team leader", onError);
    fireEvent.click(screen.getByRole("button", { name: "Maximize window" }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith("Could not resize the window: no compositor"));
  });

  it("shows Restore while maximized, following the resized event", async () => {
    let maximized = false;
    const backend = installFakeBackend().onPost("movaneWindow", (m) => (m.op === "isMaximized" ? maximized : true));
    bar("Team leader");
    await screen.findByRole("button", { name: "Maximize window" });
    maximized = true;
    act(() => backend.windowEvent("resized", { maximized: true }));
    expect((await screen.findByRole("button", { name: "Restore window" })).title).toBe("Restore");
  });

  it("a menu focuses its first item on open; Escape closes it and returns the focus to its trigger", () => {
    bar("Team leader");
    const trigger = screen.getByRole("button", { name: "Application menu" });
    fireEvent.click(trigger);
    const group = screen.getByRole("group", { name: "Application actions" });
    expect(document.activeElement?.textContent).toContain("Check for updates…");
    expect(group).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Application actions" })).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("only one menu is open at a time, and About goes through the notice", () => {
    const onError = vi.fn();
    bar("Team leader", onError);
    fireEvent.click(screen.getByRole("button", { name: "File" }));
    fireEvent.mouseDown(screen.getByRole("button", { name: "Application menu" }));
    fireEvent.click(screen.getByRole("button", { name: "Application menu" }));
    expect(screen.queryByRole("group", { name: "File actions" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /About Movane/ }));
    expect(onError).toHaveBeenCalledWith(expect.stringMatching(/^Movane · v\d+\.\d+\.\d+\. A local workspace for coding with agents\.$/));
  });

  describe("drag regions", () => {
    // [what the pointer does on the title, window operations posted]
    const cases: [string, (title: Element) => void, string[]][] = [
      ["a click moves nothing", (t) => press(t, 0, 500), []],
      ["a drag past 3 px moves the window", (t) => (press(t, 0, 500, false), fireEvent.mouseMove(window, { buttons: 1, clientX: 504, clientY: 10 })), ["startDragging"]],
      ["a 2 px wobble is still a click", (t) => (press(t, 0, 500, false), fireEvent.mouseMove(window, { buttons: 1, clientX: 502, clientY: 11 })), []],
      ["two quick presses toggle maximize", (t) => (press(t, 0, 500), press(t, 200, 501)), ["toggleMaximize"]],
      ["two slow presses do not", (t) => (press(t, 0, 500), press(t, 700, 500)), []],
      ["a drag, then a press, is no double-click", (t) => {
        press(t, 0, 500, false);
        fireEvent.mouseMove(window, { buttons: 1, clientX: 520, clientY: 10 });
        press(t, 100, 520);
      }, ["startDragging"]],
    ];
    function press(target: Element, time: number, x: number, up = true) {
      const down = new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: x, clientY: 10, screenX: x, screenY: 10 });
      Object.defineProperty(down, "timeStamp", { value: 1000 + time });
      fireEvent(target, down);
      if (up) fireEvent.mouseUp(window, { clientX: x, clientY: 10 });
    }
    it.each(cases)("%s", async (_name, act, want) => {
      const backend = installFakeBackend().onPost("movaneWindow", (m) => (m.op === "isFocused" ? true : null));
      bar("Team leader");
      await waitFor(() => expect(backend.postsTo("movaneWindow").some((m) => m.op === "isFocused")).toBe(true));
      act(screen.getByTitle("Team leader — Movane"));
      await new Promise((r) => setTimeout(r, 0));
      const ops = backend.postsTo("movaneWindow").map((m) => m.op as string);
      expect(ops.filter((op) => op === "startDragging" || op === "toggleMaximize")).toEqual(want);
    });
  });

  it("Open project folder falls back to the new-session action when no open action is given", () => {
    const onNewSession = vi.fn();
    bar("Team leader", vi.fn(), { newSession: bindAction(ACTIONS.newSession, { run: onNewSession }) });
    fireEvent.click(screen.getByRole("button", { name: "File" }));
    fireEvent.click(screen.getByRole("button", { name: /Open project folder…/ }));
    expect(onNewSession).toHaveBeenCalledOnce();
  });
});

describe("SessionDialog", () => {
  const session = { ...makeSession(), id: "s1", title: "Old name" };

  it("a name of only spaces cannot be saved; spaces around a name are trimmed", () => {
    const onRename = vi.fn();
    render(<SessionDialog action={{ kind: "rename", session }} onClose={vi.fn()} onRename={onRename} onDelete={vi.fn()} />);
    const field = screen.getByRole("textbox", { name: "Session name" });
    const save = screen.getByRole("button", { name: "Save name" }) as HTMLButtonElement;
    expect((field as HTMLInputElement).value).toBe("Old name");
    fireEvent.change(field, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(onRename).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  New name  " } });
    fireEvent.click(save);
    expect(onRename).toHaveBeenCalledWith("s1", "New name");
  });

  it("delete names the session, focuses Cancel and calls delete on confirm", () => {
    const onDelete = vi.fn();
    render(<SessionDialog action={{ kind: "delete", session }} onClose={vi.fn()} onRename={vi.fn()} onDelete={onDelete} />);
    expect(screen.getByRole("heading", { name: "Delete session?" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Old name").tagName).toBe("STRONG");
    fireEvent.click(screen.getByRole("button", { name: "Delete session" }));
    expect(onDelete).toHaveBeenCalledWith("s1");
  });
});
