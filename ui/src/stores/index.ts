// The page's store instances, wired to each other.
import { registerActions } from "../actions/registry";
import { createKiroStore } from "./kiroStore";
import { createLayoutStore } from "./layoutStore";
import { createLeaderChatStore } from "./leaderChatStore";
import { createMemoryStore } from "./memoryStore";
import { createModelCatalogStore } from "./modelCatalogStore";
import { createPreferencesStore } from "./preferencesStore";
import type { PreferencesState } from "./preferencesStore";
import { createProjectStatusStore } from "./projectStatusStore";
import { createProjectsStore } from "./projectsStore";
import { createTeamStore } from "./teamStore";
import { createTerminalStore, hasLiveTab } from "./terminalStore";
import { createUpdateStore } from "./updateStore";
import { createUsageStore } from "./usageStore";

export const preferencesStore = createPreferencesStore();
export const claudeUsageStore = createUsageStore("claude_usage");
export const codexUsageStore = createUsageStore("codex_usage");
export const kiroUsageStore = createUsageStore("kiro_usage");
export const modelCatalogStore = createModelCatalogStore();
export const kiroStore = createKiroStore();
export const leaderChatStore = createLeaderChatStore();
export const memoryStore = createMemoryStore();

function configureUsage({ preferences: p }: PreferencesState) {
  const schedule = { automatic: p.usageAutoRefresh, minutes: p.usageRefreshMinutes, onFocus: p.usageRefreshOnFocus };
  for (const store of [claudeUsageStore, codexUsageStore, kiroUsageStore]) store.getState().configure(schedule);
}
configureUsage(preferencesStore.getState());
preferencesStore.subscribe(configureUsage);

export const layoutStore = createLayoutStore({ preferences: preferencesStore });
// The layout's commands are the page's wherever a frame does not give its own.
const layoutActions = registerActions(Object.values(layoutStore.getState().actions));
layoutStore.subscribe((now, before) => {
  if (now.actions !== before.actions) layoutActions.update(Object.values(now.actions));
});
if (typeof window !== "undefined")
  window.addEventListener("resize", () => layoutStore.getState().setWindowHeight(window.innerHeight));

export const terminalStore = createTerminalStore({ preferences: preferencesStore });

export const updateStore = createUpdateStore();

export const teamStore = createTeamStore({
  terminals: terminalStore,
  layout: layoutStore,
  updateStatus: () => updateStore.getState().status,
});

export const projectsStore = createProjectsStore({
  hasLiveTerminal: (projectId) => hasLiveTab(terminalStore.getState().tabs, projectId),
});

// Each project opens in a fresh frame.
projectsStore.subscribe((now, before) => {
  if (now.active?.id !== before.active?.id) layoutStore.getState().resetFrame();
});

export const projectStatusStore = createProjectStatusStore();
