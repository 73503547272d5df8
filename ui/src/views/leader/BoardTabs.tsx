import { useRef } from "react";
import type { KeyboardEvent } from "react";

export type BoardTab = "board" | "memory";

const TABS: { id: BoardTab; label: string }[] = [
  { id: "board", label: "Board" },
  { id: "memory", label: "Project memory" },
];

export function boardTabId(tab: BoardTab): string {
  return `ws-board-tab-${tab}`;
}

export function boardPanelId(tab: BoardTab): string {
  return `ws-board-panel-${tab}`;
}

/** The two tabs of the board column; the keys move the selection and the focus together. */
export function BoardTabs({ selected, onSelect }: { selected: BoardTab; onSelect: (tab: BoardTab) => void }) {
  const buttons = useRef<Partial<Record<BoardTab, HTMLButtonElement | null>>>({});
  const choose = (tab: BoardTab) => {
    onSelect(tab);
    buttons.current[tab]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const other: BoardTab = selected === "board" ? "memory" : "board";
    const next =
      event.key === "Home" ? "board" : event.key === "End" ? "memory" : event.key === "ArrowLeft" || event.key === "ArrowRight" ? other : null;
    if (next === null) return;
    event.preventDefault();
    choose(next);
  };
  return (
    <div role="tablist" aria-label="Project details" className="ws-board-tabs" onKeyDown={onKeyDown}>
      {TABS.map((tab) => (
        <button
          key={tab.id}
          ref={(element) => {
            buttons.current[tab.id] = element;
          }}
          type="button"
          role="tab"
          id={boardTabId(tab.id)}
          aria-selected={selected === tab.id}
          aria-controls={boardPanelId(tab.id)}
          tabIndex={selected === tab.id ? 0 : -1}
          className="ws-board-tab"
          onClick={() => choose(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
