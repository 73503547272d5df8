import { create } from "zustand";

export type UpdateStatus = "idle" | "checking" | "uptodate" | "available" | "downloading" | "installing" | "error";

// Only the status so far: the team store must not start agents while an update installs.
export interface UpdateState {
  status: UpdateStatus;
}

export function createUpdateStore() {
  return create<UpdateState>()(() => ({ status: "idle" }));
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;
