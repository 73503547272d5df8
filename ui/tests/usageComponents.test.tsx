import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ModelPicker } from "../src/components/ModelPicker";
import { UsageIndicator } from "../src/components/UsageIndicator";
import type { UsageSnapshot } from "../src/shell";
import { installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { createModelCatalogStore } from "../src/stores/modelCatalogStore";
import { createPreferencesStore } from "../src/stores/preferencesStore";
import { createUsageStore } from "../src/stores/usageStore";

const NOW = Date.parse("2026-01-01T00:00:00Z");

function snap(extra: Partial<UsageSnapshot> = {}): UsageSnapshot {
  return { signedIn: true, email: "me@example.com", organization: null, plan: "Pro", session: null, weekly: null, weeklyOpus: null, credits: null, fetchedAt: NOW, error: null, ...extra };
}

describe("UsageIndicator", () => {
  let fake: FakeBackend;
  let answer: UsageSnapshot;
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW, shouldAdvanceTime: false });
    answer = snap({
      session: { usedPercent: 75, resetsAt: "2026-01-01T02:05:07Z" },
      weekly: { usedPercent: 74.6, resetsAt: null },
    });
    fake = installFakeBackend().on("claude_usage", () => answer);
  });
  afterEach(() => vi.useRealTimers());

  async function mount() {
    const store = createUsageStore("claude_usage");
    const view = render(<UsageIndicator name="Claude" store={store} preferences={createPreferencesStore()} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    return { store, view };
  }

  it("watches while mounted and shows the numbers with their levels", async () => {
    const { view } = await mount();
    expect(fake.callsOf("claude_usage")).toEqual([{ force: false }]);
    const trigger = screen.getByRole("button", { name: "Claude usage: 75% session, 75% weekly" });
    expect(trigger.title).toBe("Claude plan usage · 75% session, 75% weekly");
    expect(screen.getByText("75% 5h").className).toBe("usage-warning");
    expect(screen.getByText(/75% wk/).className).toBe("usage-weekly");
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(60 * 60000));
    expect(fake.callsOf("claude_usage")).toHaveLength(1);
  });

  it("opens a popover with reset lines and closes on Escape", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: /Claude usage/ }));
    const dialog = screen.getByRole("dialog", { name: "Claude plan usage" });
    expect(dialog.textContent).toContain("Resets in 2h 05m");
    expect(dialog.textContent).toContain("Reset time unavailable");
    expect(dialog.textContent).toContain("me@example.com");
    expect(screen.getByRole("progressbar", { name: "Session (5 hours) usage" }).getAttribute("aria-valuenow")).toBe("75");
    expect(document.activeElement?.textContent).toBe("Refresh");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the sign-in hint and the state text without numbers", async () => {
    answer = snap({ signedIn: false, plan: null, email: null });
    await mount();
    expect(screen.getByRole("button", { name: "Claude usage: No sign-in" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Claude usage/ }));
    expect(screen.getByRole("dialog").textContent).toContain(
      "No readable Claude Code sign-in was found. Open Claude Code and sign in, then press Refresh.",
    );
  });

  it("keeps the last numbers under a new error", async () => {
    const { store } = await mount();
    answer = snap({ error: "Rate limited" });
    await act(() => store.getState().refresh(true));
    expect(screen.getByRole("button", { name: "Claude usage: Unavailable" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Claude usage/ }));
    expect(screen.getByRole("alert").textContent).toBe("Rate limited The numbers below are from the last successful check.");
  });
});

describe("ModelPicker", () => {
  it("keeps an unlisted value, refuses a custom ID with a space and applies a valid one", async () => {
    installFakeBackend().answer("agent_models", [{ id: "gpt-5", label: "GPT-5" }]);
    const catalog = createModelCatalogStore();
    const onChange = vi.fn();
    render(<ModelPicker provider="Codex" value="my-model" onChange={onChange} catalog={catalog} />);
    await screen.findByRole("option", { name: "GPT-5" });
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("my-model");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["CLI default", "my-model", "GPT-5", "Custom model ID…"]);

    fireEvent.change(select, { target: { value: "__custom__" } });
    const field = screen.getByRole("textbox", { name: "Model custom ID" });
    fireEvent.change(field, { target: { value: "has space" } });
    expect((screen.getByRole("button", { name: "Apply" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Enter a valid model ID.")).toBeTruthy();
    fireEvent.change(field, { target: { value: " o3-pro " } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onChange).toHaveBeenLastCalledWith("o3-pro");

    fireEvent.change(select, { target: { value: "gpt-5" } });
    expect(onChange).toHaveBeenLastCalledWith("gpt-5");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("shows the catalog's failure and still offers the default and custom entry", async () => {
    installFakeBackend().refuse("agent_models", "Model discovery timed out.");
    render(<ModelPicker provider="Kiro" value="" onChange={() => {}} catalog={createModelCatalogStore()} />);
    expect(await screen.findByText("Could not load models. Retry or enter a custom model ID.")).toBeTruthy();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["CLI default", "Custom model ID…"]);
  });
});
