import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { KiroCredits, UsageWindowRow } from "../src/components/UsageMeters";
import type { CreditUsage } from "../src/shell";

function credits(extra: Partial<CreditUsage> = {}): CreditUsage {
  return { used: 50, limit: 200, resetsAt: "2026-03-01", overagesEnabled: false, overageUsed: null, bonus: [], addOns: [], ...extra };
}

describe("KiroCredits", () => {
  it("shows a meter, the remaining credits and the reset date", () => {
    const { container } = render(<KiroCredits credits={credits({ used: 160 })} />);
    const meter = screen.getByRole("progressbar", { name: "Kiro monthly credit usage" });
    expect(meter.getAttribute("aria-valuenow")).toBe("80");
    expect(meter.className).toContain("usage-warning");
    expect(container.textContent).toContain("40 credits remaining");
    expect(container.textContent).toMatch(/Resets .*2026/);
    expect(container.textContent).toContain("Overages disabled");
  });

  it("with limit 0 shows no meter and 0 credits remaining", () => {
    const { container } = render(<KiroCredits credits={credits({ limit: 0, used: 7 })} />);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(container.textContent).toContain("0 credits remaining");
    expect(container.textContent).not.toContain("Credit allocation not reported");
  });

  it("without a limit says the allocation is not reported; a February 30 reset is unavailable", () => {
    const { container } = render(<KiroCredits credits={credits({ limit: null, resetsAt: "2026-02-30" })} />);
    expect(container.textContent).toContain("Credit allocation not reported");
    expect(container.textContent).toContain("Reset date unavailable");
  });

  it("lists bonus grants before add-ons with their expiry", () => {
    const { container } = render(
      <KiroCredits
        credits={credits({
          bonus: [{ name: "Welcome", used: 10, total: 40, expiresAt: null, daysUntilExpiry: 1 }],
          addOns: [{ name: "Pack", used: 0, total: 0, expiresAt: "2026-04-01", daysUntilExpiry: null }],
          overagesEnabled: true,
          overageUsed: 3,
        })}
      />,
    );
    const text = container.textContent ?? "";
    expect(text.indexOf("Welcome")).toBeLessThan(text.indexOf("Pack"));
    expect(text).toContain("30 credits remaining · Expires in 1 day");
    expect(text).toContain("0 credits remaining · Expires 2026-04-01");
    expect(screen.getAllByRole("progressbar").map((m) => m.getAttribute("aria-label"))).toEqual(["Kiro monthly credit usage", "Welcome usage"]);
    expect(text).toContain("Overages enabled · 3 overage credits used");
  });
});

describe("UsageWindowRow", () => {
  it("limits the meter to 0..100 and colours by the unrounded level", () => {
    render(<UsageWindowRow label="Weekly" window={{ usedPercent: 104, resetsAt: null }} now={0} />);
    const meter = screen.getByRole("progressbar", { name: "Weekly usage" });
    expect(meter.getAttribute("aria-valuenow")).toBe("100");
    expect(meter.className).toContain("usage-danger");
    expect(screen.getByText("104% used").className).toContain("usage-danger");
    expect(screen.getByText("Reset time unavailable")).toBeTruthy();
  });
});
