import clsx from "clsx";
import {
  Copy,
  FolderOpen,
  FolderPlus,
  Globe,
  HelpCircle,
  Info,
  Menu as MenuIcon,
  Minus,
  Plus,
  RefreshCw,
  Settings,
  Square,
  SquareTerminal,
  X,
} from "lucide-react";
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { useStore } from "zustand";
import { ACTIONS, bindAction } from "../actions/actions";
import type { Action } from "../actions/actions";
import { actionRegistry, useAction } from "../actions/registry";
import { openLink } from "../links/openLink";
import {
  closeWindow,
  errorText,
  isFocused,
  isInsideShell,
  isMaximized,
  minimize,
  onWindowEvent,
  setTitle,
  toggleMaximize,
} from "../shell";
import { updateStore } from "../stores";
import { VERSION } from "../version";
import { BrandMark } from "./BrandMark";
import { Menu } from "./Menu";
import type { MenuEntry } from "./Menu";
import { ResizeZones } from "./ResizeZones";
import { UpdateButton } from "./UpdateButton";
import { useDragRegion } from "./useDragRegion";
import "./titlebar.css";

export const WEBSITE = "https://movane.app/";

export interface TitleBarProps {
  title: string;
  projectName?: string;
  onError: (message: string) => void;
  /** The page's own buttons, placed before the update button. */
  buttons?: ReactNode;
}

/** A menu button that runs the action and shows its key. */
function actionEntry(action: Action, label: string, icon: ReactNode): MenuEntry {
  return { label, icon, shortcut: action.key, disabled: action.enabled === false, onSelect: action.run };
}

type OpenMenu = "file" | "app" | null;

/** The frameless window's own title bar. */
export function TitleBar({ title, projectName = "Movane", onError, buttons }: TitleBarProps) {
  const [maximized, setMaximized] = useState(false);
  const [focused, setFocused] = useState(true);
  const [menu, setMenu] = useState<OpenMenu>(null);
  const shell = isInsideShell();
  const fullTitle = `${title} — Movane`;

  useEffect(() => {
    if (!isInsideShell()) return;
    let live = true;
    const fail = (error: unknown) => {
      if (live) onError(`Window controls could not update: ${errorText(error)}`);
    };
    const readMaximized = () =>
      isMaximized().then((value) => {
        if (live) setMaximized(value);
      }, fail);
    void readMaximized();
    isFocused().then((value) => {
      if (live) setFocused(value);
    }, fail);
    const stopResized = onWindowEvent("resized", () => void readMaximized());
    const stopFocus = onWindowEvent("focus", ({ focused: value }) => {
      if (live) setFocused(value);
    });
    return () => {
      live = false;
      stopResized();
      stopFocus();
    };
    // onError is read at the time of a failure only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!focused) setMenu(null);
  }, [focused]);

  useEffect(() => {
    document.title = fullTitle;
    if (!isInsideShell()) return;
    setTitle(fullTitle).catch((error) => onError(`Could not update the window title: ${errorText(error)}`));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fullTitle]);

  const windowCall = (action: string, call: () => Promise<void>) => () => {
    call().catch((error) => onError(`Could not ${action} the window: ${errorText(error)}`));
  };

  const onDragRegion = useDragRegion(windowCall("resize", toggleMaximize));

  const newSession = useAction("newSession");
  const toggleTerminal = useAction("toggleTerminal");
  const settings = useAction("settings");
  const help = useAction("help");
  // Without an open command, "Open project folder…" starts a new session.
  const registeredOpen = useStore(actionRegistry, (s) => s.actions.openProject);
  const openProject = registeredOpen ?? bindAction(ACTIONS.openProject, { run: newSession.run });
  const settingsItem = actionEntry(settings, ` ${settings.label} `, <Settings size={14} />);

  const fileItems: MenuEntry[] = [
    actionEntry(openProject, ` ${openProject.label} `, <FolderPlus size={14} />),
    actionEntry(newSession, ` ${newSession.label}`, <Plus size={14} />),
    actionEntry(toggleTerminal, ` ${toggleTerminal.label} `, <SquareTerminal size={14} />),
    { type: "separator" },
    settingsItem,
    { type: "separator" },
    {
      label: " Close window ",
      icon: <span>×</span>,
      shortcut: "Alt+F4",
      disabled: !shell,
      onSelect: windowCall("close", closeWindow),
    },
  ];

  const appItems: MenuEntry[] = [
    { label: " Check for updates…", icon: <RefreshCw size={14} />, onSelect: () => updateStore.getState().open() },
    settingsItem,
    actionEntry(help, ` ${help.label}`, <HelpCircle size={14} />),
    {
      label: WEBSITE,
      icon: <Globe size={14} />,
      onSelect: () => {
        openLink(WEBSITE).catch((error) => onError(`Could not open the website: ${errorText(error)}`));
      },
    },
    { type: "separator" },
    {
      label: " About Movane",
      icon: <Info size={14} />,
      onSelect: () => onError(`Movane · v${VERSION}. A local workspace for coding with agents.`),
    },
  ];

  const toggle = (which: "file" | "app") => (open: boolean) => setMenu(open ? which : menu === which ? null : menu);

  return (
    <header
      className={clsx("ws-titlebar", { "ws-window-inactive": !focused })}
      aria-label="Application title bar"
    >
      <div className="ws-titlebar-brand ws-drag-region" onMouseDown={onDragRegion}>
        <BrandMark size={14} />
        <span className="ws-titlebar-brand-name">MOVANE</span>
      </div>
      <Menu
        label="File"
        trigger="File"
        groupLabel="File actions"
        open={menu === "file"}
        onOpenChange={toggle("file")}
        items={fileItems}
      />
      <div className="ws-titlebar-title ws-drag-region" title={fullTitle} onMouseDown={onDragRegion}>
        <FolderOpen size={13} aria-hidden="true" />
        <span className="ws-titlebar-project">{projectName}</span>
        <span className="ws-titlebar-dot" aria-hidden="true">
          ·
        </span>
        <span className="ws-titlebar-page">{title}</span>
      </div>
      <div className="ws-titlebar-actions">{buttons}</div>
      <UpdateButton />
      <span className="ws-titlebar-divider" aria-hidden="true" />
      <Menu
        label="Application menu"
        trigger={
          <>
            <MenuIcon size={14} aria-hidden="true" />
            <span>Menu</span>
          </>
        }
        groupLabel="Application actions"
        open={menu === "app"}
        onOpenChange={toggle("app")}
        items={appItems}
        align="end"
      />
      <div className="ws-window-controls" role="group" aria-label="Window controls">
        <button
          type="button"
          className="ws-window-button"
          aria-label="Minimize window"
          title="Minimize"
          disabled={!shell}
          onClick={windowCall("minimize", minimize)}
        >
          <Minus size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="ws-window-button"
          aria-label={maximized ? "Restore window" : "Maximize window"}
          title={maximized ? "Restore" : "Maximize"}
          disabled={!shell}
          onClick={windowCall("resize", toggleMaximize)}
        >
          {maximized ? <Copy size={12} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="ws-window-button ws-window-close"
          aria-label="Close window"
          title="Close"
          disabled={!shell}
          onClick={windowCall("close", closeWindow)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {shell && !maximized && <ResizeZones />}
    </header>
  );
}

