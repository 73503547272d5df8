import { Sparkles } from "lucide-react";

/** The provider's mark: Codex, Claude, or sparkles for Kiro. */
export function ProviderLogo({ provider, size = 14 }: { provider: string; size?: number }) {
  if (provider === "Codex") {
    return (
      <svg className="provider-logo" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
        <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
        <path d="M9 9l-3 3 3 3M15 9l3 3-3 3" fill="none" stroke="currentColor" strokeWidth="2" />
      </svg>
    );
  }
  if (provider === "Claude Code") {
    return (
      <svg className="provider-logo" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
        <path d="M12 3v18M3 12h18M5.6 5.6l12.8 12.8M18.4 5.6L5.6 18.4" stroke="#d97757" strokeWidth="2.4" strokeLinecap="round" />
      </svg>
    );
  }
  return <Sparkles className="provider-logo" size={size} aria-hidden="true" />;
}
