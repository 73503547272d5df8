import clsx from "clsx";
import { RefreshCw, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { MouseEvent } from "react";
import { useStore } from "zustand";
import { openLink } from "../links/openLink";
import {
  footerText,
  hasNumbers,
  headlinePercent,
  shownError,
  triggerNumbers,
  usageStateText,
  usageSummary,
  usageSummaryLines,
} from "../rules/usage";
import type { PreferencesStore } from "../stores/preferencesStore";
import type { UsageStore } from "../stores/usageStore";
import { openContextMenu } from "./contextMenuStore";
import { copyText } from "./copyText";
import { ProviderLogo } from "./ProviderLogo";
import { SUMMARY_COPIED, SUMMARY_COPY_FAILED, usageMenuItems } from "./usageMenu";
import { KiroCredits, UsageWindowRow } from "./UsageMeters";

export type UsageName = "Claude" | "Codex" | "Kiro";

export const KIRO_APP_URL = "https://app.kiro.dev/";
const CLOCK_MS = 30000;
const STALE_MS = 60000;

const PROVIDER: Record<UsageName, string> = { Claude: "Claude Code", Codex: "Codex", Kiro: "Kiro" };

const SIGN_IN_HINT: Record<UsageName, string> = {
  Kiro: "Connect Kiro in Settings → AI accounts, complete sign-in, then press Refresh.",
  Codex:
    "No readable Codex ChatGPT sign-in was found. Open Codex and sign in, then press Refresh. API-key accounts and credentials stored only in the OS credential store are not supported by this reader.",
  Claude: "No readable Claude Code sign-in was found. Open Claude Code and sign in, then press Refresh.",
};

export interface UsageIndicatorProps {
  name: UsageName;
  store: UsageStore;
  preferences: PreferencesStore;
}

/** A provider's usage in the status bar, with a popover of details. */
export function UsageIndicator({ name, store, preferences }: UsageIndicatorProps) {
  const usage = useStore(store, (s) => s.usage);
  const loading = useStore(store, (s) => s.loading);
  const storeError = useStore(store, (s) => s.error);
  const automatic = useStore(preferences, (s) => s.preferences.usageAutoRefresh);
  const minutes = useStore(preferences, (s) => s.preferences.usageRefreshMinutes);
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [message, setMessage] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const refreshButton = useRef<HTMLButtonElement>(null);

  useEffect(() => store.getState().watch(), [store]);

  useEffect(() => {
    if (!open) return;
    setNow(Date.now());
    const clock = setInterval(() => setNow(Date.now()), CLOCK_MS);
    const { usage: current } = store.getState();
    if (preferences.getState().preferences.usageAutoRefresh && (!current || Date.now() - current.fetchedAt >= STALE_MS)) {
      void store.getState().refresh(true);
    }
    refreshButton.current?.focus();
    const onPointer = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      trigger.current?.focus();
    };
    const onBlur = () => setOpen(false);
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      clearInterval(clock);
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, [open, store, preferences]);

  const error = shownError(storeError, usage);
  const numbers = hasNumbers(usage) && !error;
  const summary = usage ? usageSummary(usage) : "";
  const state = usageStateText(usage, error);
  const headline = usage ? headlinePercent(usage) : null;
  const headlineKind = usage?.credits ? "monthly credits" : usage?.session ? "session" : "weekly";

  const onContextMenu = (event: MouseEvent) => {
    // Inside the popover the page's own menu rules apply.
    if (event.target instanceof Node && root.current?.querySelector(".usage-popover")?.contains(event.target)) return;
    event.stopPropagation();
    openContextMenu(
      event,
      usageMenuItems({
        name,
        loading,
        hasNumbers: hasNumbers(usage),
        showDetails: () => setOpen(true),
        refresh: () => {
          setOpen(true);
          void store.getState().refresh(true);
        },
        copySummary: () => {
          const { usage: current, error: failure } = store.getState();
          copyText(usageSummaryLines(name, current, shownError(failure, current)).join("\n")).then(
            () => setMessage(SUMMARY_COPIED),
            () => setMessage(SUMMARY_COPY_FAILED),
          );
          setOpen(true);
        },
      }),
    );
  };

  return (
    <div className="usage-indicator" ref={root} onContextMenu={onContextMenu}>
      <button
        ref={trigger}
        type="button"
        className="usage-trigger"
        title={`${name} plan usage${numbers ? ` · ${summary}` : ""}`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <ProviderLogo provider={PROVIDER[name]} />
        {/* The name is read from the content, so that it holds every word shown. */}
        <span>{name}</span> <span className="visually-hidden">usage:</span>{" "}
        {numbers && usage ? (
          <>
            {summary !== "" && <span className="visually-hidden">{summary}</span>}
            {headline !== null && (
              <span
                className="usage-mini-meter"
                role="meter"
                aria-hidden={summary !== "" || undefined}
                aria-label={`${name} ${headlineKind} usage`}
                aria-valuenow={Math.round(headline)}
              >
                <span style={{ width: `${Math.min(100, Math.max(0, headline))}%` }} />
              </span>
            )}
            <span className="mono" aria-hidden={summary !== "" || undefined}>
              {triggerNumbers(usage).map((n, i) => (
                <span key={n.text} className={clsx(n.level, n.weekly && "usage-weekly")}>
                  {i > 0 && " · "}
                  {n.text}
                </span>
              ))}
            </span>
          </>
        ) : (
          <span>{state}</span>
        )}
      </button>
      {open && (
        <div className="usage-popover" role="dialog" aria-label={`${name} plan usage`}>
          <header>
            <ProviderLogo provider={PROVIDER[name]} />
            <strong>{name}</strong>
            {usage?.plan && <span className="usage-plan">{usage.plan}</span>}
            <button
              ref={refreshButton}
              type="button"
              disabled={loading}
              onClick={() => void store.getState().refresh(true)}
            >
              <RefreshCw size={12} className={clsx(loading && "spin")} aria-hidden="true" />
              {loading ? "Checking…" : "Refresh"}
            </button>
            <button type="button" aria-label={`Close ${name} usage`} onClick={() => setOpen(false)}>
              <X size={12} aria-hidden="true" />
            </button>
          </header>
          {usage?.email && <div className="usage-account">{usage.email}</div>}
          {usage?.organization && <div className="usage-account">{usage.organization}</div>}
          {message !== "" && <p className="usage-message">{message}</p>}
          {error && (
            <p className="usage-error selectable" role="alert">
              {error}
              {hasNumbers(usage) && " The numbers below are from the last successful check."}
            </p>
          )}
          {loading && !usage && <p>Checking your saved CLI sign-in…</p>}
          {!loading && !error && usage && !usage.signedIn && <p>{SIGN_IN_HINT[name]}</p>}
          {usage?.credits && <KiroCredits credits={usage.credits} />}
          {usage?.session && <UsageWindowRow label="Session (5 hours)" window={usage.session} now={now} />}
          {usage?.weekly && <UsageWindowRow label="Weekly" window={usage.weekly} now={now} />}
          {usage?.weeklyOpus && <UsageWindowRow label="Weekly (Opus)" window={usage.weeklyOpus} now={now} />}
          {!error && usage?.signedIn && !hasNumbers(usage) && !usage.weeklyOpus && (
            <p>No usage limits were reported for this account.</p>
          )}
          {name === "Kiro" && (
            <button
              type="button"
              onClick={() =>
                openLink(KIRO_APP_URL).catch(() =>
                  setMessage(`Could not open Kiro. Visit ${KIRO_APP_URL} to view your credits.`),
                )
              }
            >
              View credits in Kiro
            </button>
          )}
          <footer>{footerText(usage, automatic, minutes)}</footer>
        </div>
      )}
    </div>
  );
}
