import { createContext, useLayoutEffect, useState } from "react";

/** How far beyond the visible part of the list content is built, in list heights. */
const NEAR_MARGIN = "100% 0px";
/** How far beyond it a holder of many parts starts watching them, so they are ready in time. */
const APPROACH_MARGIN = "200% 0px";

/** Boxes coming near one margin of the list's view, each told once. */
class Watch {
  private readonly observer: IntersectionObserver;
  private readonly waiting = new Map<Element, () => void>();

  constructor(root: HTMLElement, rootMargin: string) {
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const done = this.waiting.get(entry.target);
          this.stop(entry.target);
          done?.();
        }
      },
      { root, rootMargin },
    );
  }

  add(box: Element, done: () => void): () => void {
    this.waiting.set(box, done);
    this.observer.observe(box);
    return () => this.stop(box);
  }

  stop(box: Element): void {
    if (this.waiting.delete(box)) this.observer.unobserve(box);
  }

  dispose(): void {
    this.observer.disconnect();
    this.waiting.clear();
  }
}

/**
 * Watches a scrolled list for which boxes come near its visible part (so costly content is
 * built only then), and keeps what the user reads where it is while boxes above it change
 * height (WebKit has no scroll anchoring).
 */
export class ScrollKeeper {
  private readonly near: Watch;
  private readonly approaching: Watch;
  private readonly sizes: ResizeObserver;
  private readonly heights = new Map<Element, number>();

  constructor(private readonly root: HTMLElement) {
    this.near = new Watch(root, NEAR_MARGIN);
    this.approaching = new Watch(root, APPROACH_MARGIN);
    this.sizes = new ResizeObserver((entries) => this.keepView(entries));
  }

  /** Calls `done` once when `box` comes near the view (or, `early`, well before); answers the cancel. */
  whenNear(box: Element, done: () => void, early = false): () => void {
    return (early ? this.approaching : this.near).add(box, done);
  }

  /**
   * After a stand-in of `standInHeight` was replaced by `box`'s real content (before paint):
   * when the box starts above the view, the change is taken back from the scroll offset, so
   * the content below stays put and the blank stand-in is what gives way.
   */
  replaced(box: Element, standInHeight: number): void {
    const rect = box.getBoundingClientRect();
    if (rect.top < this.root.getBoundingClientRect().top) this.root.scrollTop += rect.height - standInHeight;
  }

  /** Keeps the view still while `box` changes height wholly above it; answers the end of that. */
  track(box: Element): () => void {
    this.sizes.observe(box);
    return () => {
      this.sizes.unobserve(box);
      this.heights.delete(box);
    };
  }

  dispose(): void {
    this.near.dispose();
    this.approaching.dispose();
    this.sizes.disconnect();
    this.heights.clear();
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
