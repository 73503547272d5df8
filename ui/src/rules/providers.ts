export type ProviderName = "Codex" | "Claude Code" | "Kiro";
export const PROVIDERS: readonly ProviderName[] = ["Codex", "Claude Code", "Kiro"];

export function isProviderName(value: unknown): value is ProviderName {
  return typeof value === "string" && (PROVIDERS as readonly string[]).includes(value);
}
