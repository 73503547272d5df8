import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, placeMenu } from "../src/components/ContextMenu";
import { cleanSeparators, contextMenuStore, openContextMenu } from "../src/components/contextMenuStore";
import type { MenuItem } from "../src/components/contextMenuStore";

const sep: MenuItem = { type: "separator" };
const item = (label: string, extra: Partial<MenuItem> = {}): MenuItem => ({ label, onSelect: vi.fn(), ...extra }) as MenuItem;
const labels = (items: MenuItem[]) => items.map((i) => ("label" in i ? i.label : "-"));

function openAt(items: MenuItem[], x = 10, y = 10) {
  const event = { clientX: x, clientY: y, preventDefault: vi.fn() };
  act(() => openContextMenu(event, items));
  return event;
}

const highlighted = () => document.querySelector(".ws-context-item.is-highlighted")?.textContent;
const key = (init: KeyboardEventInit) => fireEvent.keyDown(window, init);

afterEach(() => act(() => contextMenuStore.getState().close()));

describe("openContextMenu", () => {
  it("drops leading, doubled and trailing separators", () => {
    expect(labels(cleanSeparators([sep, item("A"), sep, sep, item("B"), sep]))).toEqual(["A", "-", "B"]);
  });

  it("does not open a menu of separators only, but still stops the browser menu", () => {
    const event = openAt([sep, sep]);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(contextMenuStore.getState().menu).toBeNull();
  });
});

describe("placement", () => {
  it.each([
    // x, y, menu w, h, window w, h -> left, top
    [10, 10, 220, 100, 1280, 820, 10, 10],
    [1270, 810, 220, 100, 1280, 820, 1056, 716],
    [0, 0, 220, 100, 1280, 820, 4, 4],
    [100, 50, 220, 900, 1280, 820, 100, 4],
  ])("at (%i,%i) a %ix%i menu in %ix%i goes to (%i,%i)", (x, y, w, h, ww, wh, left, top) => {
    expect(placeMenu(x, y, w, h, ww, wh)).toEqual({ left, top });
  });
});

describe("ContextMenu keys", () => {
  const items = () => [item("First"), item("Off", { disabled: true }), sep, item("Middle"), item("Last")];

  it("opens with the first enabled item highlighted and the menu focused", () => {
    render(<ContextMenu />);
    openAt(items());
    const menu = screen.getByRole("menu", { name: "Workspace actions" });
    expect(document.activeElement).toBe(menu);
    expect(highlighted()).toBe("First");
  });

  it("Arrow Up from the first goes to the last; Arrow Down wraps; disabled items are skipped", () => {
    render(<ContextMenu />);
    openAt(items());
    key({ key: "ArrowUp" });
    expect(highlighted()).toBe("Last");
    key({ key: "ArrowDown" });
    expect(highlighted()).toBe("First");
    key({ key: "ArrowDown" });
    expect(highlighted()).toBe("Middle");
    key({ key: "End" });
    expect(highlighted()).toBe("Last");
    key({ key: "Home" });
    expect(highlighted()).toBe("First");
  });

  it("Enter runs the highlighted item after closing; Escape closes without running", () => {
    render(<ContextMenu />);
    const list = items();
    openAt(list);
    key({ key: "ArrowDown" });
    key({ key: "Enter" });
    expect(contextMenuStore.getState().menu).toBeNull();
    expect((list[3] as { onSelect: () => void }).onSelect).toHaveBeenCalledOnce();
    openAt(list);
    key({ key: "Escape" });
    expect(contextMenuStore.getState().menu).toBeNull();
    expect((list[0] as { onSelect: () => void }).onSelect).not.toHaveBeenCalled();
  });

  it("Ctrl+, runs the item with that shortcut; Ctrl+Shift+C runs nothing", () => {
    render(<ContextMenu />);
    const settings = item("Settings", { shortcut: "Ctrl+," });
    const copy = item("Copy", { shortcut: "Ctrl+C" });
    openAt([copy, settings]);
    key({ key: "C", ctrlKey: true, shiftKey: true });
    expect((copy as { onSelect: () => void }).onSelect).not.toHaveBeenCalled();
    expect(contextMenuStore.getState().menu).not.toBeNull();
    key({ key: ",", ctrlKey: true });
    expect((settings as { onSelect: () => void }).onSelect).toHaveBeenCalledOnce();
    expect(contextMenuStore.getState().menu).toBeNull();
  });

  it("gives the focus back to the element that had it before running the item", () => {
    render(
      <>
        <button type="button">before</button>
        <ContextMenu />
      </>,
    );
    const before = screen.getByRole("button", { name: "before" });
    before.focus();
    let focusedWhenRun: Element | null = null;
    openAt([{ label: "Go", onSelect: () => (focusedWhenRun = document.activeElement) }]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Go" }));
    expect(focusedWhenRun).toBe(before);
  });

  it("closes on a press outside, not on one inside; a check item is announced with its state", () => {
    render(<ContextMenu />);
    openAt([item("Show sidebar", { checked: true }), item("Other")]);
    expect(screen.getByRole("menuitemcheckbox", { name: "Show sidebar" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Other" }));
    expect(contextMenuStore.getState().menu).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(contextMenuStore.getState().menu).toBeNull();
  });
});
