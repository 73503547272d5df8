import { useEffect } from "react";
import { useStore } from "zustand";
import { preferencesStore } from "../stores";

/** Mirrors the reduce-motion preference on the document root while mounted. */
export function useReducedMotion(): void {
  const reduce = useStore(preferencesStore, (s) => s.preferences.reduceMotion);
  useEffect(() => {
    document.documentElement.setAttribute("data-reduced-motion", reduce ? "true" : "false");
  }, [reduce]);
  useEffect(() => () => document.documentElement.removeAttribute("data-reduced-motion"), []);
}
