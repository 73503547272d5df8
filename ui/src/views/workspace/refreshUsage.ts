import type { ProviderName } from "../../rules/providers";
import { claudeUsageStore, codexUsageStore, kiroUsageStore } from "../../stores";
import type { UsageStore } from "../../stores/usageStore";

export const USAGE_BUSY = "A usage check is already running. Open the footer indicator for its status.";
export const USAGE_SOME_FAILED = "Some usage checks are unavailable. Open the footer indicators for details.";
export const USAGE_FINISHED = "Usage checks finished. Open the footer indicators for details.";

const STORES: Record<ProviderName, UsageStore> = {
  Codex: codexUsageStore,
  "Claude Code": claudeUsageStore,
  Kiro: kiroUsageStore,
};

/** Forces a usage check of one provider or all three; answers the notice to show. */
export async function refreshUsage(provider?: ProviderName): Promise<string> {
  const stores = provider ? [STORES[provider]] : Object.values(STORES);
  if (stores.some((s) => s.getState().loading)) return USAGE_BUSY;
  await Promise.all(stores.map((s) => s.getState().refresh(true)));
  const failed = stores.some((s) => {
    const state = s.getState();
    return !!state.error || !!state.usage?.error;
  });
  return failed ? USAGE_SOME_FAILED : USAGE_FINISHED;
}
