import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CreditUsage, UsageSnapshot } from "../src/shell";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import {
  creditPercent,
  creditResetText,
  footerText,
  formatDuration,
  grantExpiryText,
  headlinePercent,
  overageText,
  remainingText,
  triggerNumbers,
  usageLevel,
  usageStateText,
  usageSummary,
  usageSummaryLines,
  windowResetText,
} from "../src/rules/usage";
import { USAGE_FAILED, USAGE_OUTSIDE_SHELL, createUsageStore } from "../src/stores/usageStore";
import { MODELS_FAILED, createModelCatalogStore } from "../src/stores/modelCatalogStore";

function snapshot(extra: Partial<UsageSnapshot> = {}): UsageSnapshot {
  return { signedIn: true, email: null, organization: null, plan: null, session: null, weekly: null, weeklyOpus: null, credits: null, fetchedAt: 0, error: null, ...extra };
}
function credits(extra: Partial<CreditUsage> = {}): CreditUsage {
  return { used: 50, limit: 200, resetsAt: null, overagesEnabled: false, overageUsed: null, bonus: [], addOns: [], ...extra };
}

describe("usage rules", () => {
  it.each([
    [74.9, null], [75, "usage-warning"], [89.99, "usage-warning"], [90, "usage-danger"], [100, "usage-danger"], [null, null],
  ])("level of %s is %s", (p, level) => expect(usageLevel(p)).toBe(level));

  it.each([
    [{ limit: null }, null], [{ limit: 0 }, null], [{ limit: -5 }, null], [{ limit: Infinity }, null],
    [{ used: -1 }, null], [{ used: NaN }, null], [{ used: 50, limit: 200 }, 25], [{ used: 300, limit: 200 }, 100],
  ])("credit percent %j -> %s", (extra, expected) => expect(creditPercent(credits(extra))).toBe(expected));

  it.each([
    [0, "0s"], [-5, "0s"], [45_999, "45s"], [270_000, "4m 30s"], [7_507_000, "2h 05m"], [3600_000, "1h 00m"],
    [(3 * 86400 + 3600) * 1000, "3d 1h"], [86400_000, "1d 0h"],
  ])("formatDuration(%s) = %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [null, 0, "Reset time unavailable"],
    ["not a time", 0, "Reset time unavailable"],
    ["2026-01-01T00:00:00Z", Date.parse("2026-01-01T00:00:00Z"), "Reset time reached · refresh usage"],
    ["2026-01-01T00:01:00Z", Date.parse("2026-01-01T00:00:00Z"), "Resets in less than a minute"],
    ["2026-01-01T02:05:07Z", Date.parse("2026-01-01T00:00:00Z"), "Resets in 2h 05m"],
    ["2026-01-01T00:04:30Z", Date.parse("2026-01-01T00:00:00Z"), "Resets in 4m"],
    ["2026-01-04T01:00:00Z", Date.parse("2026-01-01T00:00:00Z"), "Resets in 3d 1h"],
  ])("window reset %s", (at, now, text) => expect(windowResetText(at, now)).toBe(text));

  it.each([
    ["2026-02-30", "Reset date unavailable"], ["2026-13-01", "Reset date unavailable"], ["26-01-01", "Reset date unavailable"], [null, "Reset date unavailable"],
  ])("credit reset %s", (at, text) => expect(creditResetText(at)).toBe(text));

  it("writes a real credit reset date in the locale's form, in UTC", () => {
    const expected = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric", timeZone: "UTC" }).format(Date.UTC(2026, 1, 28));
    expect(creditResetText("2026-02-28")).toBe(`Resets ${expected}`);
  });

  it("summarises and picks the headline", () => {
    const w = snapshot({ session: { usedPercent: 41.6, resetsAt: null }, weekly: { usedPercent: 74.6, resetsAt: null } });
    expect(usageSummary(w)).toBe("42% session, 75% weekly");
    expect(headlinePercent(w)).toBe(41.6);
    expect(triggerNumbers(w)).toEqual([
      { text: "42% 5h", level: null, weekly: false },
      { text: "75% wk", level: null, weekly: true },
    ]);
    expect(usageSummary(snapshot({ credits: credits({ limit: null, used: 1234.5 }) }))).toBe(`${(1234.5).toLocaleString(undefined, { maximumFractionDigits: 2 })} credits used`);
    expect(usageSummary(snapshot({ credits: credits() }))).toBe("50 of 200 monthly credits used");
    expect(triggerNumbers(snapshot({ credits: credits({ limit: 0, used: 7 }) }))).toEqual([{ text: "7 cr", level: null }]);
    expect(triggerNumbers(snapshot({ credits: credits({ used: 190 }) }))).toEqual([{ text: "95% mo", level: "usage-danger" }]);
  });

  it.each([
    [null, null, "Checking…"], [null, "boom", "Unavailable"], [snapshot(), null, "No limits reported"], [snapshot({ signedIn: false }), null, "No sign-in"],
  ])("state text %#", (snap, error, text) => expect(usageStateText(snap, error)).toBe(text));

  it("writes the credit lines", () => {
    expect(remainingText(0, 7)).toBe("0 credits remaining");
    expect(grantExpiryText({ name: "b", used: 1, total: 2, expiresAt: null, daysUntilExpiry: 1 })).toBe(" · Expires in 1 day");
    expect(grantExpiryText({ name: "b", used: 1, total: 2, expiresAt: null, daysUntilExpiry: 3 })).toBe(" · Expires in 3 days");
    expect(grantExpiryText({ name: "b", used: 1, total: 2, expiresAt: "2026-03-01", daysUntilExpiry: 3 })).toBe(" · Expires 2026-03-01");
    expect(overageText(credits({ overagesEnabled: true, overageUsed: 12 }))).toBe("Overages enabled · 12 overage credits used");
    expect(overageText(credits({ overageUsed: 0 }))).toBe("Overages disabled");
    expect(footerText(null, true, 1)).toBe("checks every 1 minute");
    expect(footerText(null, true, 10)).toBe("checks every 10 minutes");
    expect(footerText(null, false, 10)).toBe("automatic checks off");
  });

  it("copies the summary lines", () => {
    const snap = snapshot({ plan: "Pro", fetchedAt: Date.UTC(2026, 0, 2, 3, 4, 5), credits: credits({ resetsAt: "2026-02-01", bonus: [{ name: "Welcome", used: 5, total: 50, expiresAt: null, daysUntilExpiry: null }] }) });
    expect(usageSummaryLines("Kiro", snap, "late")).toEqual([
      "Kiro (Pro) usage", "50 of 200 monthly credits used", "Monthly credits reset: 2026-02-01", "Welcome: 5 of 50 used", "Last checked: 2026-01-02T03:04:05.000Z", "Last check failed: late",
    ]);
  });
});

describe("usage store", () => {
  let fake: FakeBackend;
  let answer: UsageSnapshot | Error;
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    answer = snapshot({ session: { usedPercent: 10, resetsAt: null } });
    fake = installFakeBackend().on("codex_usage", () => {
      if (answer instanceof Error) throw answer;
      return { ...answer, fetchedAt: Date.now() };
    });
  });
  const releases: (() => void)[] = [];
  afterEach(() => {
    releases.splice(0).forEach((release) => release());
    vi.useRealTimers();
  });
  const count = () => fake.callsOf("codex_usage").length;

  it("keeps earlier numbers when a reading only brings an error, and its own error when the command fails", async () => {
    const store = createUsageStore("codex_usage");
    await store.getState().refresh(true);
    expect(fake.callsOf("codex_usage")).toEqual([{ force: true }]);
    answer = snapshot({ error: "Token expired" });
    await store.getState().refresh();
    expect(store.getState().usage).toMatchObject({ session: { usedPercent: 10 }, error: "Token expired" });
    answer = new Error("Command codex_usage not found");
    await store.getState().refresh();
    expect(store.getState()).toMatchObject({ error: USAGE_FAILED, usage: { session: { usedPercent: 10 } }, loading: false });
  });

  it("a reading with an error replaces a snapshot without numbers", async () => {
    const store = createUsageStore("codex_usage");
    answer = snapshot({ signedIn: false });
    await store.getState().refresh();
    answer = snapshot({ error: "No sign-in" });
    await store.getState().refresh();
    expect(store.getState().usage?.error).toBe("No sign-in");
    expect(store.getState().usage?.signedIn).toBe(true);
  });

  it("outside the shell answers locally", async () => {
    fake.uninstall();
    const store = createUsageStore("codex_usage");
    await store.getState().refresh();
    expect(store.getState().usage).toMatchObject({ signedIn: false, error: USAGE_OUTSIDE_SHELL, fetchedAt: 1_000_000 });
  });

  it("refreshes on the first watch, on the interval, and stops with the last release", async () => {
    const store = createUsageStore("codex_usage");
    const a = store.getState().watch();
    const b = store.getState().watch();
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(5 * 60000);
    expect(count()).toBe(2);
    a();
    a();
    await vi.advanceTimersByTimeAsync(5 * 60000);
    expect(count()).toBe(3);
    b();
    await vi.advanceTimersByTimeAsync(20 * 60000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(3);
  });

  it("refreshes on focus only when the snapshot is at least a minute old", async () => {
    const store = createUsageStore("codex_usage");
    store.getState().configure({ automatic: true, minutes: 15, onFocus: true });
    releases.push(store.getState().watch());
    await vi.advanceTimersByTimeAsync(59000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(2);
  });

  it("restarts the timer on a new interval without refreshing, and refreshes when turned back on", async () => {
    const store = createUsageStore("codex_usage");
    releases.push(store.getState().watch());
    await vi.advanceTimersByTimeAsync(4 * 60000);
    store.getState().configure({ automatic: true, minutes: 10, onFocus: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(6 * 60000);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(4 * 60000);
    expect(count()).toBe(2);
    store.getState().configure({ automatic: false, minutes: 10, onFocus: true });
    await vi.advanceTimersByTimeAsync(30 * 60000);
    window.dispatchEvent(new Event("focus"));
    expect(count()).toBe(2);
    store.getState().configure({ automatic: true, minutes: 10, onFocus: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(3);
  });

  it("does nothing while a request runs", async () => {
    const store = createUsageStore("codex_usage");
    const first = store.getState().refresh();
    await store.getState().refresh(true);
    await first;
    expect(count()).toBe(1);
  });
});

describe("model catalog", () => {
  beforeEach(() => vi.useFakeTimers({ now: 5_000_000 }));
  afterEach(() => vi.useRealTimers());

  it("shares a request in flight and asks at most once a minute unless forced", async () => {
    let fail = false;
    const fake = installFakeBackend().on("agent_models", (a) => {
      if (fail) throw new Error("Model discovery timed out.");
      return [{ id: `${String(a.provider)}-1`, label: "One" }];
    });
    const store = createModelCatalogStore();
    const one = store.getState().load("Codex");
    const two = store.getState().load("Codex");
    expect(two).toBe(one);
    expect(store.getState().catalogs.Codex?.loading).toBe(true);
    await one;
    expect(store.getState().catalogs.Codex).toEqual({ models: [{ id: "Codex-1", label: "One" }], loading: false, error: "", fetchedAt: 5_000_000 });
    vi.advanceTimersByTime(59_999);
    await store.getState().load("Codex");
    expect(fake.callsOf("agent_models")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    fail = true;
    await store.getState().load("Codex");
    expect(store.getState().catalogs.Codex).toMatchObject({ error: MODELS_FAILED, fetchedAt: 5_060_000, models: [{ id: "Codex-1" }] });
    await store.getState().load("Codex");
    expect(fake.callsOf("agent_models")).toHaveLength(2);
    fail = false;
    await store.getState().load("Codex", true);
    expect(store.getState().catalogs.Codex?.error).toBe("");
    await store.getState().load("Kiro");
    expect(fake.callsOf("agent_models")).toEqual([{ provider: "Codex" }, { provider: "Codex" }, { provider: "Codex" }, { provider: "Kiro" }]);
  });
});
