import { create } from "zustand";
import { invoke } from "../shell";
import type { ModelOption } from "../shell";

export const MODELS_FAILED = "Could not load models. Retry or enter a custom model ID.";
const FRESH_MS = 60000;

export interface ModelCatalog {
  models: ModelOption[];
  loading: boolean;
  error: string;
  fetchedAt: number;
}

export interface ModelCatalogState {
  catalogs: Record<string, ModelCatalog>;
  load(provider: string, force?: boolean): Promise<void>;
}

export const EMPTY_CATALOG: ModelCatalog = { models: [], loading: false, error: "", fetchedAt: 0 };

export function createModelCatalogStore() {
  const inFlight = new Map<string, Promise<void>>();

  return create<ModelCatalogState>()((set, get) => {
    const patch = (provider: string, change: Partial<ModelCatalog>) =>
      set({ catalogs: { ...get().catalogs, [provider]: { ...(get().catalogs[provider] ?? EMPTY_CATALOG), ...change } } });

    const fetchModels = async (provider: string) => {
      patch(provider, { loading: true, error: "" });
      try {
        const models = await invoke("agent_models", { provider });
        patch(provider, { models, fetchedAt: Date.now() });
      } catch {
        // A failure is kept for a minute too, unless forced.
        patch(provider, { error: MODELS_FAILED, fetchedAt: Date.now() });
      } finally {
        patch(provider, { loading: false });
        inFlight.delete(provider);
      }
    };

    return {
      catalogs: {},
      load(provider, force = false) {
        const pending = inFlight.get(provider);
        if (pending) return pending;
        const catalog = get().catalogs[provider];
        if (!force && catalog && catalog.fetchedAt > 0 && Date.now() - catalog.fetchedAt < FRESH_MS) {
          return Promise.resolve();
        }
        const request = fetchModels(provider);
        inFlight.set(provider, request);
        return request;
      },
    };
  });
}

export type ModelCatalogStore = ReturnType<typeof createModelCatalogStore>;
