import { useEffect } from "react";

/** Runs `load` at once, then again `everyMs` after each answer, until the component goes. */
export function usePoll(load: () => Promise<unknown>, everyMs: number): void {
  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      void load().finally(() => {
        if (active) timer = setTimeout(tick, everyMs);
      });
    };
    tick();
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [load, everyMs]);
}
