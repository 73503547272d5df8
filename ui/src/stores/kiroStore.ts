import { create } from "zustand";
import { invoke } from "../shell";
import type { KiroStatus } from "../shell";

export interface KiroState {
  /** Whether the Kiro CLI is installed and signed in. */
  readStatus(): Promise<KiroStatus>;
}

export function createKiroStore() {
  return create<KiroState>()(() => ({
    readStatus: () => invoke("kiro_status"),
  }));
}
