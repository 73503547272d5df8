import type { MouseEvent } from "react";
import { startResizing } from "../shell";
import type { ResizeEdge } from "../shell";

// Edges first, corners last: a corner lies over the ends of two edges and must win there.
const EDGES: readonly ResizeEdge[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

function resize(edge: ResizeEdge) {
  return (event: MouseEvent) => {
    if (event.button !== 0) return;
    // The window system starts from the press; the page must not select text meanwhile.
    event.preventDefault();
    startResizing(edge).catch(() => undefined);
  };
}

/**
 * A frameless window has no borders of its own: thin zones along the page's edges and corners
 * hand a press there to the window system's resize. Rendered only while the window can be resized.
 */
export function ResizeZones() {
  return (
    <div className="ws-resize-zones" aria-hidden="true">
      {EDGES.map((edge) => (
        <div key={edge} className="ws-resize-zone" data-edge={edge} onMouseDown={resize(edge)} />
      ))}
    </div>
  );
}
