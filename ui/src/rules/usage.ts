import type { CreditGrant, CreditUsage, UsageSnapshot, UsageWindow } from "../shell";

export type UsageLevel = "usage-danger" | "usage-warning" | null;

/** The level of an unrounded percentage. */
export function usageLevel(percent: number | null | undefined): UsageLevel {
  if (percent === null || percent === undefined || !Number.isFinite(percent)) return null;
  if (percent >= 90) return "usage-danger";
  if (percent >= 75) return "usage-warning";
  return null;
}

const numberFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 });

export function formatNumber(value: number): string {
  return numberFormat.format(value);
}

/** used / total as a percentage up to 100, or null when the numbers cannot give one. */
export function grantPercent(used: number, total: number | null): number | null {
  if (total === null || !Number.isFinite(total) || total <= 0) return null;
  if (!Number.isFinite(used) || used < 0) return null;
  return Math.min(100, (used / total) * 100);
}

export function creditPercent(credits: CreditUsage): number | null {
  return grantPercent(credits.used, credits.limit);
}

export function headlinePercent(snapshot: UsageSnapshot): number | null {
  if (snapshot.credits) return creditPercent(snapshot.credits);
  return snapshot.session?.usedPercent ?? snapshot.weekly?.usedPercent ?? null;
}

/** What the usage store keeps when a later answer only brings an error. */
export function snapshotHasNumbers(snapshot: UsageSnapshot | null): boolean {
  return !!snapshot && !!(snapshot.credits || snapshot.session || snapshot.weekly || snapshot.weeklyOpus);
}

export function hasNumbers(snapshot: UsageSnapshot | null): boolean {
  return !!snapshot && !!(snapshot.session || snapshot.weekly || snapshot.credits);
}

export function shownError(storeError: string | null, snapshot: UsageSnapshot | null): string | null {
  return storeError ?? snapshot?.error ?? null;
}

export function usageSummary(snapshot: UsageSnapshot): string {
  const credits = snapshot.credits;
  if (credits) {
    return credits.limit === null
      ? `${formatNumber(credits.used)} credits used`
      : `${formatNumber(credits.used)} of ${formatNumber(credits.limit)} monthly credits used`;
  }
  const parts: string[] = [];
  if (snapshot.session) parts.push(`${Math.round(snapshot.session.usedPercent)}% session`);
  if (snapshot.weekly) parts.push(`${Math.round(snapshot.weekly.usedPercent)}% weekly`);
  return parts.join(", ");
}

export function usageStateText(snapshot: UsageSnapshot | null, error: string | null): string {
  if (!snapshot && !error) return "Checking…";
  if (error) return "Unavailable";
  return snapshot?.signedIn ? "No limits reported" : "No sign-in";
}

/** 3d 1h, 2h 05m, 4m 30s or 45s. */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${two(minutes)}m`;
  if (minutes > 0) return `${minutes}m ${two(seconds)}s`;
  return `${seconds}s`;
}

export function windowResetText(resetsAt: string | null, now: number): string {
  const at = resetsAt === null ? NaN : Date.parse(resetsAt);
  if (Number.isNaN(at)) return "Reset time unavailable";
  const left = at - now;
  if (left <= 0) return "Reset time reached · refresh usage";
  if (left <= 60000) return "Resets in less than a minute";
  return `Resets in ${formatDuration(left).replace(/ \d+s$/, "")}`;
}

/** A "YYYY-MM-DD" date that names a real day, as a UTC timestamp; otherwise null. */
export function parseCalendarDate(text: string | null): number | null {
  const match = text === null ? null : /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = Date.UTC(y, m - 1, d);
  const date = new Date(at);
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null;
  return at;
}

export function creditResetText(resetsAt: string | null): string {
  const at = parseCalendarDate(resetsAt);
  if (at === null) return "Reset date unavailable";
  const date = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric", timeZone: "UTC" });
  return `Resets ${date.format(at)}`;
}

export function remainingText(total: number, used: number): string {
  return `${formatNumber(Math.max(0, total - used))} credits remaining`;
}

export function grantExpiryText(grant: CreditGrant): string {
  if (grant.expiresAt) return ` · Expires ${grant.expiresAt}`;
  if (grant.daysUntilExpiry !== null && grant.daysUntilExpiry !== undefined) {
    return ` · Expires in ${grant.daysUntilExpiry} day${grant.daysUntilExpiry === 1 ? "" : "s"}`;
  }
  return "";
}

export function overageText(credits: CreditUsage): string {
  const state = `Overages ${credits.overagesEnabled ? "enabled" : "disabled"}`;
  if (credits.overageUsed !== null && credits.overageUsed > 0) {
    return `${state} · ${formatNumber(credits.overageUsed)} overage credits used`;
  }
  return state;
}

export interface MeterNumber {
  text: string;
  level: UsageLevel;
  weekly?: boolean;
}

/** The numbers of the status-bar trigger: "42% 5h", "80% wk", "71% mo" or "120 cr". */
export function triggerNumbers(snapshot: UsageSnapshot): MeterNumber[] {
  if (snapshot.credits) {
    const percent = creditPercent(snapshot.credits);
    if (percent === null) return [{ text: `${formatNumber(snapshot.credits.used)} cr`, level: null }];
    return [{ text: `${Math.round(percent)}% mo`, level: usageLevel(percent) }];
  }
  const out: MeterNumber[] = [];
  const push = (w: UsageWindow | null, mark: string, weekly: boolean) => {
    if (w) out.push({ text: `${Math.round(w.usedPercent)}% ${mark}`, level: usageLevel(w.usedPercent), weekly });
  };
  push(snapshot.session, "5h", false);
  push(snapshot.weekly, "wk", true);
  return out;
}

export function twoDigitTime(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function footerText(snapshot: UsageSnapshot | null, automatic: boolean, minutes: number): string {
  const checked = snapshot ? `Last checked ${twoDigitTime(snapshot.fetchedAt)} · ` : "";
  const schedule = automatic ? `checks every ${minutes} minute${minutes === 1 ? "" : "s"}` : "automatic checks off";
  return checked + schedule;
}

/** The lines "Copy usage summary" writes. */
export function usageSummaryLines(name: string, snapshot: UsageSnapshot | null, error: string | null): string[] {
  const lines = [`${name}${snapshot?.plan ? ` (${snapshot.plan})` : ""} usage`];
  if (snapshot) {
    lines.push(usageSummary(snapshot));
    if (snapshot.session?.resetsAt) lines.push(`Session resets: ${snapshot.session.resetsAt}`);
    if (snapshot.weekly?.resetsAt) lines.push(`Weekly resets: ${snapshot.weekly.resetsAt}`);
    const credits = snapshot.credits;
    if (credits?.resetsAt) lines.push(`Monthly credits reset: ${credits.resetsAt}`);
    for (const g of [...(credits?.bonus ?? []), ...(credits?.addOns ?? [])]) {
      lines.push(`${g.name}: ${formatNumber(g.used)} of ${formatNumber(g.total)} used`);
    }
    lines.push(`Last checked: ${new Date(snapshot.fetchedAt).toISOString()}`);
  }
  if (error) lines.push(`Last check failed: ${error}`);
  return lines;
}
