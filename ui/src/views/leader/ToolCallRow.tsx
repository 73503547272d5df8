import clsx from "clsx";
import { ChevronDown, Wrench } from "lucide-react";
import { parseToolCall } from "./toolCall";

/** One tool call of the leader, collapsed to its label until opened. */
export function ToolCallRow({ text }: { text: string }) {
  const call = parseToolCall(text);
  return (
    <details className={clsx("ws-tool-call", call.failed && "has-error")}>
      <summary>
        <Wrench size={13} aria-hidden="true" />
        <span className="ws-tool-call-label">{call.label}</span>
        <span className="ws-chip">{call.failed ? "Failed" : "Tool call"}</span>
        <ChevronDown className="ws-tool-call-chevron" size={13} aria-hidden="true" />
      </summary>
      <div className="ws-tool-call-body">
        <code className="ws-tool-call-id">{call.identifier}</code>
        {call.details !== "" ? (
          <pre className="selectable" tabIndex={0}>
            {call.details}
          </pre>
        ) : (
          <p className="ws-muted">No additional details were recorded for this call.</p>
        )}
      </div>
    </details>
  );
}
