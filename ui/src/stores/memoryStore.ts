import { create } from "zustand";
import { invoke } from "../shell";
import type { NoteRecord } from "../shell";

// The notes shown live in the memory panel while it polls; the store carries its calls.
export interface MemoryState {
  notes(projectId: string): Promise<NoteRecord[]>;
  save(projectId: string, key: string, content: string): Promise<NoteRecord>;
  remove(projectId: string, key: string): Promise<null>;
}

export function createMemoryStore() {
  return create<MemoryState>()(() => ({
    notes: (projectId) => invoke("project_memory", { projectId }),
    save: (projectId, key, content) => invoke("project_memory_save", { projectId, key, content }),
    remove: (projectId, key) => invoke("project_memory_delete", { projectId, key }),
  }));
}

export type MemoryStore = ReturnType<typeof createMemoryStore>;
