import { useStore } from "zustand";
import { UsageIndicator } from "../components/UsageIndicator";
import { claudeUsageStore, codexUsageStore, kiroUsageStore, preferencesStore } from "../stores";

/** The status bar's usage indicators, each while its preference is on. */
export function StatusUsage() {
  const claude = useStore(preferencesStore, (s) => s.preferences.showClaudeUsage);
  const codex = useStore(preferencesStore, (s) => s.preferences.showCodexUsage);
  const kiro = useStore(preferencesStore, (s) => s.preferences.showKiroUsage);
  return (
    <>
      {claude && <UsageIndicator name="Claude" store={claudeUsageStore} preferences={preferencesStore} />}
      {codex && <UsageIndicator name="Codex" store={codexUsageStore} preferences={preferencesStore} />}
      {kiro && <UsageIndicator name="Kiro" store={kiroUsageStore} preferences={preferencesStore} />}
    </>
  );
}
