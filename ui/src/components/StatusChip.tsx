import clsx from "clsx";
import "./controls.css";

export type ChipTone = "neutral" | "live" | "ready" | "warning" | "danger" | "info";

/** The tone of an agent's, task's or request's status word. */
export function statusTone(status: string): ChipTone {
  switch (status) {
    case "running":
    case "starting":
    case "in_progress":
      return "live";
    case "done":
    case "approved":
    case "Ready":
      return "ready";
    case "blocked":
    case "pending":
    case "review":
      return "warning";
    case "interrupted":
    case "rejected":
    case "failed":
      return "danger";
    default:
      return "neutral";
  }
}

/** A small tag with a status word. */
export function StatusChip({ children, tone, className }: { children: string; tone?: ChipTone; className?: string }) {
  return (
    <span className={clsx("ws-status-chip", className)} data-tone={tone ?? statusTone(children)}>
      {children}
    </span>
  );
}
