import clsx from "clsx";
import type { CSSProperties, MouseEventHandler, ReactNode } from "react";
import { useStore } from "zustand";
import { TitleBar } from "../components/TitleBar";
import type { TitleBarProps } from "../components/TitleBar";
import { preferencesStore } from "../stores";
import { useReducedMotion } from "./useReducedMotion";
import "../styles/frame.css";

export interface FrameProps {
  titleBar: TitleBarProps;
  /** The sidebar's content; no sidebar when absent. */
  sidebar?: ReactNode;
  main: ReactNode;
  /** The panel right of the main region; no panel when absent. */
  panel?: ReactNode;
  statusBar: ReactNode;
  onContextMenu?: MouseEventHandler<HTMLDivElement>;
  /** Dialogs and other layers over the frame. */
  children?: ReactNode;
}

/** The window's one layout: title bar, sidebar, main region, panel and status bar. */
export function Frame({ titleBar, sidebar, main, panel, statusBar, onContextMenu, children }: FrameProps) {
  const fontSize = useStore(preferencesStore, (s) => s.preferences.chromeFontSize);
  useReducedMotion();
  return (
    <div
      className="agent-workspace"
      style={{ "--ws-chrome-font-size": `${fontSize}px` } as CSSProperties}
      onContextMenu={onContextMenu}
    >
      <TitleBar {...titleBar} />
      <div className={clsx("ws-body", { "sidebar-hidden": sidebar === undefined, "context-hidden": panel === undefined })}>
        {sidebar !== undefined && (
          <aside className="ws-sidebar" aria-label="Workspace navigation">
            {sidebar}
          </aside>
        )}
        <main className="ws-main">{main}</main>
        {panel}
      </div>
      {statusBar}
      {children}
    </div>
  );
}
