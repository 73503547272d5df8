import clsx from "clsx";
import { Check } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { isCommandKey, isShortcut } from "../actions/keys";
import { contextMenuStore, isSeparator } from "./contextMenuStore";
import type { MenuAction, MenuItem, OpenMenu } from "./contextMenuStore";
import "./menu.css";

const MARGIN = 4;

/** Where a menu of this size goes so it stays inside the window with a margin. */
export function placeMenu(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number) {
  return {
    left: Math.max(MARGIN, Math.min(x, windowWidth - width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, windowHeight - height - MARGIN)),
  };
}

function enabledIndexes(items: readonly MenuItem[]): number[] {
  const out: number[] = [];
  items.forEach((item, i) => {
    if (!isSeparator(item) && !item.disabled) out.push(i);
  });
  return out;
}

/** The page's one floating menu; every context menu of the page opens through `openContextMenu`. */
export function ContextMenu() {
  const menu = contextMenuStore((s) => s.menu);
  if (!menu) return null;
  // A fresh instance per opening keeps the highlight and the remembered focus its own.
  return createPortal(<OpenContextMenu key={openingNumber(menu)} menu={menu} />, document.body);
}

const openings = new WeakMap<OpenMenu, number>();
let lastOpening = 0;
function openingNumber(menu: OpenMenu): number {
  let n = openings.get(menu);
  if (n === undefined) {
    n = ++lastOpening;
    openings.set(menu, n);
  }
  return n;
}

function OpenContextMenu({ menu }: { menu: OpenMenu }) {
  const items = menu.items;
  const ref = useRef<HTMLDivElement>(null);
  const previous = useRef<Element | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [highlight, setHighlight] = useState<number>(() => enabledIndexes(items)[0] ?? -1);
  const highlightRef = useRef(highlight);
  highlightRef.current = highlight;

  const close = () => contextMenuStore.getState().close();
  const run = (item: MenuAction) => {
    const back = previous.current;
    if (back instanceof HTMLElement) back.focus({ preventScroll: true });
    close();
    item.onSelect();
  };
  const runRef = useRef(run);
  runRef.current = run;

  useLayoutEffect(() => {
    previous.current = document.activeElement;
    const el = ref.current!;
    const box = el.getBoundingClientRect();
    const spot = placeMenu(menu.x, menu.y, box.width, box.height, window.innerWidth, window.innerHeight);
    // Shown at once, so that it can take the focus before React paints the placed state.
    el.style.left = `${spot.left}px`;
    el.style.top = `${spot.top}px`;
    el.style.visibility = "visible";
    setPlace(spot);
    el.focus({ preventScroll: true });
  }, [menu.x, menu.y]);

  useLayoutEffect(() => {
    if (highlight < 0) return;
    const row = ref.current?.querySelector<HTMLElement>(`[data-index="${highlight}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  useLayoutEffect(() => {
    const inside = (target: EventTarget | null) => target instanceof Node && !!ref.current?.contains(target);
    const onPointer = (event: MouseEvent) => {
      if (!inside(event.target)) close();
    };
    const onWheel = (event: WheelEvent) => {
      if (!inside(event.target)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      const enabled = enabledIndexes(items);
      const current = highlightRef.current;
      const position = enabled.indexOf(current);
      let handled = true;
      if (isCommandKey(event)) {
        const hit = items.find(
          (item): item is MenuAction =>
            !isSeparator(item) && !item.disabled && item.shortcut !== undefined && isShortcut(event, item.shortcut),
        );
        if (hit) runRef.current(hit);
        else handled = false;
      } else if (event.key === "Escape") {
        close();
      } else if (event.key === "ArrowDown") {
        if (enabled.length > 0) setHighlight(enabled[(position + 1) % enabled.length]!);
      } else if (event.key === "ArrowUp") {
        if (enabled.length > 0)
          setHighlight(enabled[position < 0 ? enabled.length - 1 : (position - 1 + enabled.length) % enabled.length]!);
      } else if (event.key === "Home") {
        if (enabled.length > 0) setHighlight(enabled[0]!);
      } else if (event.key === "End") {
        if (enabled.length > 0) setHighlight(enabled[enabled.length - 1]!);
      } else if (event.key === "Enter" || event.key === " ") {
        const item = items[current];
        if (item && !isSeparator(item) && !item.disabled) runRef.current(item);
      } else if (event.key === "Tab") {
        close();
        return;
      } else {
        handled = false;
      }
      if (handled) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    const onBlur = () => close();
    const onResize = () => close();
    window.addEventListener("mousedown", onPointer, true);
    window.addEventListener("wheel", onWheel, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("mousedown", onPointer, true);
      window.removeEventListener("wheel", onWheel, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("resize", onResize);
    };
  }, [items]);

  return (
    <div
      ref={ref}
      className="ws-context-menu"
      role="menu"
      aria-label="Workspace actions"
      tabIndex={-1}
      aria-activedescendant={highlight >= 0 ? `ws-context-item-${highlight}` : undefined}
      style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: "hidden" }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item, i) =>
        isSeparator(item) ? (
          <div key={i} role="separator" className="ws-context-separator" />
        ) : (
          <div
            key={i}
            id={`ws-context-item-${i}`}
            data-index={i}
            role={item.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={item.checked === undefined ? undefined : item.checked}
            aria-disabled={item.disabled || undefined}
            className={clsx("ws-context-item", {
              "is-highlighted": i === highlight,
              "is-danger": item.danger,
              "is-disabled": item.disabled,
            })}
            onMouseEnter={() => {
              if (!item.disabled) setHighlight(i);
            }}
            onClick={() => {
              if (!item.disabled) run(item);
            }}
          >
            <span className="ws-context-icon" aria-hidden="true">
              {item.icon}
            </span>
            <span className="ws-context-label">{item.label}</span>
            {item.checked === true && <Check className="ws-context-check" size={14} aria-hidden="true" />}
            {item.shortcut && <span className="ws-context-shortcut">{item.shortcut}</span>}
          </div>
        ),
      )}
    </div>
  );
}
