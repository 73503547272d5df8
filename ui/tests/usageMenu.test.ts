import { describe, expect, it, vi } from "vitest";
import type { MenuAction } from "../src/components/contextMenuStore";
import { usageMenuItems } from "../src/components/usageMenu";

function menu(loading: boolean, hasNumbers: boolean) {
  const actions = { showDetails: vi.fn(), refresh: vi.fn(), copySummary: vi.fn() };
  const items = usageMenuItems({ name: "Codex", loading, hasNumbers, ...actions });
  return { items, actions };
}

describe("usage indicator menu", () => {
  it("names the provider and puts a separator before the copy item", () => {
    const { items } = menu(false, true);
    expect(items.map((i) => (i.type === "separator" ? "-" : i.label))).toEqual([
      "Show Codex usage details",
      "Refresh Codex usage",
      "-",
      "Copy usage summary",
    ]);
  });

  const cases: [string, boolean, boolean, boolean, boolean][] = [
    ["idle with numbers", false, true, false, false],
    ["loading", true, true, true, false],
    ["without numbers", false, false, false, true],
    ["loading without numbers", true, false, true, true],
  ];
  it.each(cases)("%s", (_name, loading, numbers, refreshOff, copyOff) => {
    const { items, actions } = menu(loading, numbers);
    const [show, refresh, , copy] = items as MenuAction[];
    expect(show!.disabled ?? false).toBe(false);
    expect(refresh!.disabled).toBe(refreshOff);
    expect(copy!.disabled).toBe(copyOff);
    show!.onSelect();
    refresh!.onSelect();
    copy!.onSelect();
    expect([actions.showDetails, actions.refresh, actions.copySummary].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });
});
