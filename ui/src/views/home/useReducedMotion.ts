import { useEffect } from "react";
import { useStore } from "zustand";
import { preferencesStore } from "../../stores";

/** Mirrors the reduce-motion preference on the document root while mounted. */
export function useReducedMotion(removeOnUnmount: boolean): void {
  const reduce = useStore(preferencesStore, (s) => s.preferences.reduceMotion);
  useEffect(() => {
    document.documentElement.setAttribute("data-reduced-motion", reduce ? "true" : "false");
  }, [reduce]);
  useEffect(() => {
    if (!removeOnUnmount) return;
    return () => document.documentElement.removeAttribute("data-reduced-motion");
  }, [removeOnUnmount]);
}
