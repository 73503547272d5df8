import clsx from "clsx";
import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import "./menu.css";

export type MenuEntry =
  | { type: "separator" }
  | {
      type?: undefined;
      label: ReactNode;
      /** Accessible name when the label alone would not say it. */
      ariaLabel?: string;
      icon?: ReactNode;
      shortcut?: string;
      disabled?: boolean;
      danger?: boolean;
      onSelect: () => void;
    };

export interface MenuProps {
  /** Accessible name of the trigger. */
  label: string;
  trigger: ReactNode;
  /** Label of the group of items shown while open. */
  groupLabel: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  items: readonly MenuEntry[];
  align?: "start" | "end";
  className?: string;
}

/** A drop-down of buttons under a trigger: first item focused on open, Escape back to the trigger. */
export function Menu({ label, trigger, groupLabel, open, onOpenChange, items, align = "start", className }: MenuProps) {
  const root = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const group = useRef<HTMLDivElement>(null);
  const change = useRef(onOpenChange);
  change.current = onOpenChange;

  useEffect(() => {
    if (!open) return;
    group.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    const onPointer = (event: MouseEvent) => {
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      change.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      change.current(false);
      triggerRef.current?.focus();
    };
    const onBlur = () => change.current(false);
    window.addEventListener("mousedown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [open]);

  return (
    <div ref={root} className={clsx("ws-menu", className)}>
      <button
        ref={triggerRef}
        type="button"
        className="ws-menu-trigger"
        aria-label={label}
        aria-haspopup="true"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        {trigger}
      </button>
      {open && (
        <div ref={group} role="group" aria-label={groupLabel} className={clsx("ws-menu-popup", { "is-end": align === "end" })}>
          {items.map((item, i) =>
            item.type === "separator" ? (
              <div key={i} className="ws-menu-separator" aria-hidden="true" />
            ) : (
              <button
                key={i}
                type="button"
                className={clsx("ws-menu-item", { "is-danger": item.danger })}
                aria-label={item.ariaLabel}
                disabled={item.disabled}
                onClick={() => {
                  onOpenChange(false);
                  triggerRef.current?.focus();
                  item.onSelect();
                }}
              >
                <span className="ws-menu-icon" aria-hidden="true">
                  {item.icon}
                </span>
                <span className="ws-menu-label">{item.label}</span>
                {item.shortcut && <span className="ws-menu-shortcut">{item.shortcut}</span>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}
