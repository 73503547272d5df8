import { createContext, startTransition, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { RefObject } from "react";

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
 * Tells which boxes of a scrolled list come near its visible part, so costly content is built
 * only then, and keeps what the user reads where it is when a stand-in above it is replaced
 * (WebKit has no scroll anchoring).
 */
export class ScrollKeeper {
  private readonly near: Watch;
  private readonly approaching: Watch;

  constructor(private readonly root: HTMLElement) {
    this.near = new Watch(root, NEAR_MARGIN);
    this.approaching = new Watch(root, APPROACH_MARGIN);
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

  dispose(): void {
    this.near.dispose();
    this.approaching.dispose();
  }
}

/** The keeper of the list that holds the content, if it defers content at all. */
export const ScrollKeeperContext = createContext<ScrollKeeper | null>(null);

/**
 * A keeper for the list element, where the web view can tell what is near the view. It is made
 * before the list first paints, so content never switches from built at once to deferred.
 */
export function useScrollKeeper(list: RefObject<HTMLElement | null>): ScrollKeeper | null {
  const [keeper, setKeeper] = useState<ScrollKeeper | null>(null);
  useLayoutEffect(() => {
    const root = list.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const made = new ScrollKeeper(root);
    setKeeper(made);
    return () => {
      made.dispose();
      setKeeper(null);
    };
  }, [list]);
  return keeper;
}

/**
 * Whether the content of `box` is built: at once when `atOnce` or outside a deferring list,
 * else from when the box (a stand-in of `standInHeight` until then) comes near the view while
 * `watching`. Built content stays built.
 */
export function useBuiltNearView(
  keeper: ScrollKeeper | null,
  box: RefObject<HTMLElement | null>,
  atOnce: boolean,
  standInHeight: number,
  watching = true,
): boolean {
  const [built, setBuilt] = useState(atOnce || keeper === null);
  const wasStandIn = useRef(!built);
  useEffect(() => {
    if (built || !watching || !keeper) return;
    // In the background: boxes that come near together are built a few per frame, and the
    // scrolling frames between go on.
    return keeper.whenNear(box.current!, () => startTransition(() => setBuilt(true)));
  }, [built, watching, keeper, box]);
  useLayoutEffect(() => {
    if (!built || !wasStandIn.current || !keeper) return;
    wasStandIn.current = false;
    keeper.replaced(box.current!, standInHeight);
  }, [built, keeper, box, standInHeight]);
  return built;
}
