import { createContext, useLayoutEffect, useState } from "react";

/** How far beyond the visible part of the list content is made ready (of the list's height). */
const NEAR_MARGIN = "100% 0px";

/**
 * Watches a scrolled list for two things: which boxes come near its visible part (so costly
 * content is built only then), and boxes that change height while wholly above the view, whose
 * change it takes back from the scroll offset so what the user reads stays where it is (WebKit
 * has no scroll anchoring).
 */
export class ScrollKeeper {
  private readonly near: IntersectionObserver;
  private readonly nearWaiting = new Map<Element, () => void>();
  private readonly sizes: ResizeObserver;
  private readonly heights = new Map<Element, number>();

  constructor(private readonly root: HTMLElement) {
    this.near = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const done = this.nearWaiting.get(entry.target);
          this.stopWaiting(entry.target);
          done?.();
        }
      },
      { root, rootMargin: NEAR_MARGIN },
    );
    this.sizes = new ResizeObserver((entries) => this.keepView(entries));
  }

  /** Calls `done` once when `box` comes near the view; answers the cancel. */
  whenNear(box: Element, done: () => void): () => void {
    this.nearWaiting.set(box, done);
    this.near.observe(box);
    return () => this.stopWaiting(box);
  }

  /** Keeps the view still while `box` changes height above it; answers the end of that. */
  track(box: Element): () => void {
    this.sizes.observe(box);
    return () => {
      this.sizes.unobserve(box);
      this.heights.delete(box);
    };
  }

  dispose(): void {
    this.near.disconnect();
    this.sizes.disconnect();
    this.nearWaiting.clear();
    this.heights.clear();
  }

  private stopWaiting(box: Element): void {
    if (!this.nearWaiting.delete(box)) return;
    this.near.unobserve(box);
  }

  // Tracked boxes do not nest and grow or shrink at their end. A box changed by `delta` lies
  // where it was, moved by the changes of the boxes before it; it was wholly above the view
  // when its old end was at or above the view's top.
  private keepView(entries: ResizeObserverEntry[]): void {
    const top = this.root.getBoundingClientRect().top;
    const changed: { rect: DOMRect; before: number; delta: number }[] = [];
    for (const entry of entries) {
      const rect = entry.target.getBoundingClientRect();
      const before = this.heights.get(entry.target);
      this.heights.set(entry.target, rect.height);
      // A box seen for the first time arrived with its height: placing it is its owner's care.
      if (before !== undefined && before !== rect.height) changed.push({ rect, before, delta: rect.height - before });
    }
    if (changed.length === 0) return;
    changed.sort((a, b) => a.rect.top - b.rect.top);
    let movedBy = 0;
    let keep = 0;
    for (const { rect, before, delta } of changed) {
      if (rect.top - movedBy + before <= top + 0.5) keep += delta;
      movedBy += delta;
    }
    if (keep !== 0) this.root.scrollTop += keep;
  }
}

/** The keeper of the list that holds the content, if it defers content at all. */
export const ScrollKeeperContext = createContext<ScrollKeeper | null>(null);

/**
 * A keeper for the list element, where the web view can tell what is near the view. It is made
 * before the list first paints, so content never switches from built at once to deferred.
 */
export function useScrollKeeper(root: HTMLElement | null): ScrollKeeper | null {
  const [keeper, setKeeper] = useState<ScrollKeeper | null>(null);
  useLayoutEffect(() => {
    if (!root || typeof IntersectionObserver === "undefined" || typeof ResizeObserver === "undefined") return;
    const made = new ScrollKeeper(root);
    setKeeper(made);
    return () => {
      made.dispose();
      setKeeper(null);
    };
  }, [root]);
  return keeper;
}
