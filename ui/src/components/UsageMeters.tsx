import clsx from "clsx";
import type { CreditGrant, CreditUsage, UsageWindow } from "../shell";
import {
  creditPercent,
  creditResetText,
  formatNumber,
  grantExpiryText,
  grantPercent,
  overageText,
  remainingText,
  usageLevel,
  windowResetText,
} from "../rules/usage";

function Meter({ label, percent }: { label: string; percent: number }) {
  const value = Math.min(100, Math.max(0, percent));
  return (
    <div
      className={clsx("usage-meter", usageLevel(percent))}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(value)}
    >
      <span style={{ width: `${value}%` }} />
    </div>
  );
}

/** One usage window: its percentage, a meter and when it resets. */
export function UsageWindowRow({ label, window: w, now }: { label: string; window: UsageWindow; now: number }) {
  const at = w.resetsAt === null ? NaN : Date.parse(w.resetsAt);
  return (
    <div className="usage-window">
      <div className="usage-row">
        <span>{label}</span>
        <span className={clsx("mono", usageLevel(w.usedPercent))}>{Math.round(w.usedPercent)}% used</span>
      </div>
      <Meter label={`${label} usage`} percent={w.usedPercent} />
      <div className="usage-reset" title={Number.isNaN(at) ? undefined : new Date(at).toLocaleString()}>
        {windowResetText(w.resetsAt, now)}
      </div>
    </div>
  );
}

function GrantRow({ grant }: { grant: CreditGrant }) {
  const percent = grantPercent(grant.used, grant.total);
  return (
    <div className="usage-grant">
      <div className="usage-row">
        <span>{grant.name}</span>
        <span className="mono">
          {formatNumber(grant.used)} / {formatNumber(grant.total)}
        </span>
      </div>
      {percent !== null && <Meter label={`${grant.name} usage`} percent={percent} />}
      <div className="usage-reset">
        {remainingText(grant.total, grant.used)}
        {grantExpiryText(grant)}
      </div>
    </div>
  );
}

/** Kiro's monthly credits, its grants and overages. */
export function KiroCredits({ credits }: { credits: CreditUsage }) {
  const percent = creditPercent(credits);
  return (
    <div className="usage-credits">
      <div className="usage-row">
        <span>Monthly credits</span>
        <span className={clsx("mono", usageLevel(percent))}>
          {formatNumber(credits.used)}
          {credits.limit !== null && ` / ${formatNumber(credits.limit)}`} used
        </span>
      </div>
      {percent !== null && <Meter label="Kiro monthly credit usage" percent={percent} />}
      <div className="usage-reset">
        {credits.limit === null ? "Credit allocation not reported" : remainingText(credits.limit, credits.used)}
      </div>
      <div className="usage-reset">{creditResetText(credits.resetsAt)}</div>
      {[...credits.bonus, ...credits.addOns].map((grant, i) => (
        <GrantRow key={`${grant.name}-${i}`} grant={grant} />
      ))}
      <div className="usage-reset">{overageText(credits)}</div>
    </div>
  );
}
