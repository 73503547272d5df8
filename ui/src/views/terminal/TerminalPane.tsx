export function TerminalPane({ id, visible }: { id: string; visible: boolean }) {
  return <div className="ws-terminal-pane" data-terminal-id={id} hidden={!visible} />;
}
