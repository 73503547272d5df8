export function TerminalDock({ visible }: { visible: boolean }) {
  if (!visible) return null;
  return <section className="ws-terminal-dock" aria-label="Terminal" />;
}
