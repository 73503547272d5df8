import { ChevronDown, Eraser, PanelBottomClose, Plus, RotateCcw, SquareTerminal, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import { useShallow } from "zustand/react/shallow";
import { useStore } from "zustand";
import { ACTIONS } from "../../actions/actions";
import { useAction, useRegisterActions } from "../../actions/registry";
import { actionItem, openContextMenu } from "../../components/contextMenuStore";
import type { MenuItem } from "../../components/contextMenuStore";
import { TAB_LIMIT } from "../../rules/terminal";
import { errorText } from "../../shell";
import { DOCK_MIN_HEIGHT } from "../../rules/layout";
import { layoutStore, terminalStore } from "../../stores";
import type { TerminalTab } from "../../stores/terminalStore";
import { TerminalPane } from "./TerminalPane";
import { exitCaption, shownTabId, tabCaption, tabTooltip } from "./dockRules";
import "./terminal.css";

const tabDomId = (id: string) => `terminal-tab-${id}`;
const panelDomId = (id: string) => `terminal-panel-${id}`;

function focusEmulatorSoon(id: string) {
  requestAnimationFrame(() => terminalStore.runtime(id)?.term.focus());
}

/** Every shell tab of the project except `keep`. */
export function closeOtherTabs(tabs: readonly TerminalTab[], keep: string) {
  for (const tab of tabs) if (tab.id !== keep) terminalStore.getState().close(tab.id);
}

export function TerminalDock(props: { visible: boolean }) {
  const { visible } = props;
  const projectId = useStore(terminalStore, (s) => s.projectId);
  const activeId = useStore(terminalStore, (s) => s.activeId);
  const error = useStore(terminalStore, (s) => s.error);
  const shells = useStore(terminalStore, (s) => s.shells);
  const tabs = useStore(
    terminalStore,
    useShallow((s) => s.tabs.filter((t) => t.projectId === s.projectId && t.agentId === undefined)),
  );
  const shownHeight = useStore(layoutStore, (s) => s.dockHeight);
  const maxHeight = useStore(layoutStore, (s) => s.dockMaxHeight);
  const hide = useAction("hideTerminal");
  const [dragHeight, setDragHeight] = useState<number | null>(null);
  const drag = useRef<{ startY: number; lastY: number; startHeight: number } | null>(null);

  const shownId = shownTabId(tabs, activeId);
  const shown = tabs.find((t) => t.id === shownId);
  const full = tabs.length >= TAB_LIMIT;
  const height = dragHeight ?? shownHeight;

  useEffect(() => {
    terminalStore
      .getState()
      .initialize()
      .catch((e: unknown) => terminalStore.setState({ error: errorText(e) }));
  }, []);

  useEffect(() => {
    if (visible && shownId !== null && shownId !== activeId) terminalStore.getState().select(shownId);
  }, [visible, shownId, activeId]);

  // A visible dock always has a shell of its project; the project is remembered so React's
  // double effects in development open only one.
  const openedFor = useRef<string | null>(null);
  const hasTabs = tabs.length > 0;
  useEffect(() => {
    if (!visible || projectId === null) {
      openedFor.current = null;
      return;
    }
    if (hasTabs || openedFor.current === projectId) return;
    openedFor.current = projectId;
    void terminalStore.getState().open();
  }, [visible, projectId, hasTabs]);

  const openTab = (shell?: string) => void terminalStore.getState().open(shell);
  useRegisterActions({ newTerminal: { run: () => openTab(), enabled: !full } });
  const newTerminal = useAction("newTerminal");

  const selectTab = (id: string) => {
    terminalStore.getState().select(id);
    focusEmulatorSoon(id);
  };

  const onTabKey = (event: ReactKeyboardEvent, index: number) => {
    const last = tabs.length - 1;
    const target =
      event.key === "ArrowRight" ? (index === last ? 0 : index + 1)
      : event.key === "ArrowLeft" ? (index === 0 ? last : index - 1)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : -1;
    if (target < 0) return;
    event.preventDefault();
    const id = tabs[target]!.id;
    terminalStore.getState().select(id);
    document.getElementById(tabDomId(id))?.focus();
  };

  // A press that does not move keeps the height the user chose: in a short window the dock
  // shows less than that, and storing what is shown would lose the choice.
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { startY: event.clientY, lastY: event.clientY, startHeight: height };
    setDragHeight(height);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current) return;
    current.lastY = event.clientY;
    setDragHeight(layoutStore.getState().shownHeightFor(current.startHeight + current.startY - event.clientY));
  };
  const onPointerEnd = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current) return;
    drag.current = null;
    setDragHeight(null);
    // A cancelled drag ends where the pointer was last seen.
    const endY = event.type === "pointercancel" ? current.lastY : event.clientY;
    if (endY !== current.startY) layoutStore.getState().setTerminalHeight(current.startHeight + current.startY - endY);
  };
  const onSeparatorKey = (event: ReactKeyboardEvent) => {
    const step = event.key === "ArrowUp" ? 1 : event.key === "ArrowDown" ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    layoutStore.getState().stepTerminalHeight(step);
  };

  const openShellMenu = (event: ReactMouseEvent<HTMLButtonElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const items: MenuItem[] =
      shells.length === 0
        ? [{ label: "Retry terminal", icon: <RotateCcw size={14} />, onSelect: () => openTab() }]
        : shells.map((shell) => ({ label: `New ${shell.label}`, disabled: full, onSelect: () => openTab(shell.id) }));
    openContextMenu({ clientX: box.left, clientY: box.bottom, preventDefault: () => event.preventDefault() }, items);
  };

  const onContextMenu = (event: ReactMouseEvent) => {
    event.stopPropagation();
    const runtime = shownId ? terminalStore.runtime(shownId) : undefined;
    const store = terminalStore.getState();
    openContextMenu(event, [
      // Offered at the limit too: the store's refusal says why nothing opened.
      { label: newTerminal.label, icon: <Plus size={14} />, onSelect: newTerminal.run },
      { type: "separator" },
      { label: "Copy selection", shortcut: "Ctrl+Shift+C", disabled: !runtime?.term.hasSelection(), onSelect: () => void store.copy() },
      { label: "Paste", shortcut: "Ctrl+V", disabled: shown?.status !== "running", onSelect: () => void store.paste() },
      { label: "Select all", disabled: !shown, onSelect: () => runtime?.term.selectAll() },
      { label: "Clear scrollback", disabled: !shown, onSelect: () => store.clear() },
      { type: "separator" },
      { label: "Close terminal", disabled: !shown, onSelect: () => shownId && store.close(shownId) },
      { label: "Close other terminals", disabled: tabs.length < 2, onSelect: () => shownId && closeOtherTabs(tabs, shownId) },
      { ...actionItem(hide, ACTIONS.hideTerminal.labels.panel), shortcut: ACTIONS.toggleTerminal.key },
    ]);
  };

  return (
    <section
      className="ws-terminal-dock"
      aria-label="Integrated terminal"
      hidden={!visible}
      style={{ height }}
      data-workspace-zone="terminal"
      onContextMenu={onContextMenu}
    >
      <div
        className="ws-terminal-resizer"
        role="separator"
        aria-label="Terminal height"
        aria-orientation="horizontal"
        aria-valuemin={DOCK_MIN_HEIGHT}
        aria-valuemax={maxHeight}
        aria-valuenow={height}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onKeyDown={onSeparatorKey}
      />
      <header className="ws-terminal-header">
        <span className="ws-terminal-heading">
          <SquareTerminal size={14} aria-hidden="true" /> Terminal
        </span>
        <div className="ws-terminal-tabs">
          <div role="tablist" aria-label="Shell terminals" aria-owns={tabs.map((t) => tabDomId(t.id)).join(" ")} />
          {tabs.map((tab, index) => (
            <div key={tab.id} className="ws-terminal-tab" data-selected={tab.id === shownId}>
              <button
                type="button"
                role="tab"
                id={tabDomId(tab.id)}
                aria-selected={tab.id === shownId}
                aria-controls={panelDomId(tab.id)}
                tabIndex={tab.id === shownId ? 0 : -1}
                title={tabTooltip(tab)}
                className="ws-terminal-tab-button"
                onClick={() => selectTab(tab.id)}
                onKeyDown={(event) => onTabKey(event, index)}
              >
                <span className="ws-terminal-dot" data-status={tab.status} aria-hidden="true" />
                <span className="ws-terminal-tab-label">{tabCaption(tab)}</span>
                {tab.status === "exited" && <span className="ws-terminal-tab-exit">{exitCaption(tab)}</span>}
              </button>
              <button
                type="button"
                className="ws-terminal-tab-close"
                aria-label={`Close ${tab.shell}`}
                title={`Close ${tab.shell}`}
                onClick={() => terminalStore.getState().close(tab.id)}
              >
                <X size={12} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
        <div className="ws-terminal-tools">
          <button
            type="button"
            className="ws-icon-button"
            aria-label={newTerminal.label}
            title={newTerminal.label}
            disabled={newTerminal.enabled === false}
            onClick={newTerminal.run}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
          <button type="button" className="ws-icon-button" aria-label="Choose shell" title="Choose shell" aria-haspopup="menu" onClick={openShellMenu}>
            <ChevronDown size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="ws-icon-button"
            aria-label="Clear terminal scrollback"
            title="Clear scrollback"
            disabled={!shown}
            onClick={() => terminalStore.getState().clear()}
          >
            <Eraser size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="ws-icon-button"
            aria-label={hide.label}
            title={ACTIONS.hideTerminal.labels.dock}
            onClick={hide.run}
          >
            <PanelBottomClose size={14} aria-hidden="true" />
          </button>
        </div>
      </header>
      {error !== "" && (
        <div className="ws-terminal-error" role="alert">
          <span className="selectable">{error}</span>
          <button
            type="button"
            className="ws-icon-button"
            aria-label="Dismiss terminal error"
            title="Dismiss"
            onClick={() => terminalStore.getState().dismissError()}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      )}
      {shown && (
        <div className="ws-terminal-cwd" title={shown.cwd}>
          <span className="ws-terminal-cwd-path">{shown.cwd || "Opening working directory…"}</span>
          <span className="ws-terminal-cwd-shell">{shown.status === "starting" ? "Starting…" : shown.shell}</span>
        </div>
      )}
      <div className="ws-terminal-body">
        {tabs.map((tab) => (
          <div
            key={tab.id}
            role="tabpanel"
            id={panelDomId(tab.id)}
            aria-labelledby={tabDomId(tab.id)}
            className="ws-terminal-panel"
            hidden={tab.id !== shownId}
          >
            <TerminalPane id={tab.id} visible={visible && tab.id === shownId} />
            {tab.status === "starting" && <div className="ws-terminal-status">Starting local shell…</div>}
            {tab.status === "failed" && (
              <div className="ws-terminal-failed">
                <p>Could not start this terminal. Check your shell and working directory in Settings.</p>
                <button
                  type="button"
                  className="ws-button"
                  onClick={() => {
                    terminalStore.getState().close(tab.id);
                    openTab();
                  }}
                >
                  Retry
                </button>
              </div>
            )}
          </div>
        ))}
        {tabs.length === 0 && (
          <div className="ws-terminal-empty">
            <p>No terminals open.</p>
            <button type="button" className="ws-button" onClick={newTerminal.run}>
              <Plus size={14} aria-hidden="true" /> {newTerminal.label}
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
