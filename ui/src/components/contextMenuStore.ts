import type { ReactNode } from "react";
import { create } from "zustand";
import type { Action } from "../actions/actions";

export interface MenuSeparator {
  type: "separator";
}

export interface MenuAction {
  type?: undefined;
  label: string;
  icon?: ReactNode;
  /** Present (true or false) makes this a check item. */
  checked?: boolean;
  disabled?: boolean;
  danger?: boolean;
  /** Display text such as "Ctrl+C"; Ctrl with the key runs the item while the menu is open. */
  shortcut?: string;
  onSelect: () => void;
}

export type MenuItem = MenuSeparator | MenuAction;

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
}

export interface ContextMenuState {
  menu: OpenMenu | null;
  open(x: number, y: number, items: MenuItem[]): void;
  close(): void;
}

export const contextMenuStore = create<ContextMenuState>()((set) => ({
  menu: null,
  open: (x, y, items) => set({ menu: { x, y, items } }),
  close: () => set({ menu: null }),
}));

export function isSeparator(item: MenuItem): item is MenuSeparator {
  return item.type === "separator";
}

/** Drops separators at the start, doubled ones and one at the end. */
export function cleanSeparators(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const item of items) {
    if (isSeparator(item) && (out.length === 0 || isSeparator(out[out.length - 1]!))) continue;
    out.push(item);
  }
  while (out.length > 0 && isSeparator(out[out.length - 1]!)) out.pop();
  return out;
}

export interface MenuEvent {
  clientX: number;
  clientY: number;
  preventDefault(): void;
}

/** Replaces the browser's menu with ours at the pointer, when anything but separators remains. */
export function openContextMenu(event: MenuEvent, items: readonly MenuItem[]): void {
  event.preventDefault();
  const cleaned = cleanSeparators(items);
  if (cleaned.length === 0) return;
  contextMenuStore.getState().open(event.clientX, event.clientY, cleaned);
}

/** The item that runs the action, with its key as the hint; `label` is one of the action's names. */
export function actionItem(action: Action, label: string = action.label): MenuAction {
  const item: MenuAction = { label, onSelect: action.run };
  if (action.key) item.shortcut = action.key;
  if (action.enabled === false) item.disabled = true;
  return item;
}

/** A show/hide action as a check item: its "Show" label, checked while its part is shown. */
export function checkItem(action: Action): MenuAction {
  return { ...actionItem(action, action.show), checked: action.shown === true };
}
