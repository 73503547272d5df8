import { create } from "zustand";
import { defaultPreferences, loadPreferences, normalizePreferences, savePreferences } from "../storage/preferences";
import type { Preferences } from "../storage/preferences";

export interface PreferencesState {
  preferences: Preferences;
  persisted: boolean;
  update(partial: Partial<Preferences>): void;
  reset(): void;
  setPreference<K extends keyof Preferences>(
    key: K,
    value: Preferences[K] | ((current: Preferences[K]) => Preferences[K]),
  ): void;
}

export function createPreferencesStore() {
  return create<PreferencesState>()((set, get) => ({
    preferences: loadPreferences(),
    persisted: true,

    update(partial) {
      const preferences = normalizePreferences({ ...get().preferences, ...partial });
      set({ preferences, persisted: savePreferences(preferences) });
    },

    reset() {
      const preferences = defaultPreferences();
      set({ preferences, persisted: savePreferences(preferences) });
    },

    setPreference(key, value) {
      const current = get().preferences[key];
      const next =
        typeof value === "function" ? (value as (c: typeof current) => typeof current)(current) : value;
      get().update({ [key]: next } as Partial<Preferences>);
    },
  }));
}

export type PreferencesStore = ReturnType<typeof createPreferencesStore>;
