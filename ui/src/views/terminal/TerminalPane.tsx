import { useLayoutEffect, useRef } from "react";
import { useStore } from "zustand";
import { terminalStore } from "../../stores";
import "./terminal.css";

/** Shows one tab's emulator; the same emulator element moves between the panes that show it. */
export function TerminalPane(props: { id: string; visible: boolean }) {
  const { id, visible } = props;
  const element = useRef<HTMLDivElement>(null);
  // The runtime lives outside the store; any store change (the tab's own status first) looks it up again.
  const runtime = useStore(terminalStore, () => terminalStore.runtime(id));

  // An opening tab waits for the visible panes to size its emulator.
  useLayoutEffect(() => (visible ? terminalStore.showPane(id) : undefined), [id, visible]);

  useLayoutEffect(() => {
    const host = element.current;
    if (!host || !runtime) return;
    if (!runtime.opened) {
      runtime.term.open(host);
      runtime.opened = true;
      // Fitted at once, so the program starts at the pane's size.
      if (host.clientWidth > 0 && host.clientHeight > 0) runtime.fit.fit();
      runtime.markSized?.();
    } else if (runtime.term.element && runtime.term.element.parentElement !== host) {
      host.appendChild(runtime.term.element);
    }

    let frame = 0;
    let removed = false;
    const scheduleFit = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (host.clientWidth > 0 && host.clientHeight > 0) runtime.fit.fit();
      });
    };
    scheduleFit();
    const observer = new ResizeObserver(scheduleFit);
    observer.observe(host);
    void document.fonts?.ready.then(() => {
      if (!removed) scheduleFit();
    });

    if (visible && document.activeElement?.getAttribute("role") !== "tab") runtime.term.focus();

    return () => {
      removed = true;
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [runtime, visible]);

  return <div ref={element} className="ws-terminal-pane" hidden={!visible} data-terminal-id={id} />;
}
