import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, Refusal } from "./fake";
import type { IndexStatus } from "../src/shell";
import { ChangesList, NOT_A_REPOSITORY } from "../src/views/workspace/ChangesList";
import { IndexStatusBadge, indexTooltip } from "../src/views/workspace/IndexStatusBadge";

const STATUS: IndexStatus = {
  files: 12, chunks: 40, symbols: 7, updatedAt: 0, changedFiles: 0, skippedFiles: 2, watching: true, warning: null, error: null,
};

describe("ChangesList", () => {
  it("lists each changed file with its two-letter status and reports the count", async () => {
    installFakeBackend().answer("project_changes", { branch: "main", files: [{ status: " M", path: "src/a.ts" }, { status: "??", path: "b.md" }] });
    const onCount = vi.fn();
    render(<ChangesList projectId="p" onCount={onCount} />);
    const row = await screen.findByTitle("src/a.ts");
    expect(row.querySelector(".ws-changes-status")?.textContent).toBe(" M");
    expect(screen.getByText("main")).toBeTruthy();
    expect(onCount).toHaveBeenCalledWith(2);
  });

  it("says a clean tree is clean", async () => {
    installFakeBackend().answer("project_changes", { branch: "main", files: [] });
    render(<ChangesList projectId="p" onCount={vi.fn()} />);
    expect(await screen.findByText("Working tree is clean.")).toBeTruthy();
  });

  it("replaces git's refusal for a folder outside a repository and leaves the count alone", async () => {
    installFakeBackend().refuse("project_changes", "fatal: not a git repository (or any of the parent directories): .git");
    const onCount = vi.fn();
    render(<ChangesList projectId="p" onCount={onCount} />);
    expect(await screen.findByText(NOT_A_REPOSITORY)).toBeTruthy();
    expect(onCount).not.toHaveBeenCalled();
  });

  it("a failed refresh by button reports 0 and shows other errors unchanged", async () => {
    let fail = false;
    installFakeBackend().on("project_changes", () => {
      if (fail) throw new Refusal("git is missing");
      return { branch: "dev", files: [{ status: "A ", path: "x" }] };
    });
    const onCount = vi.fn();
    render(<ChangesList projectId="p" onCount={onCount} />);
    await screen.findByTitle("x");
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh project changes" }));
    expect(await screen.findByText("git is missing")).toBeTruthy();
    expect(onCount).toHaveBeenLastCalledWith(0);
  });
});

describe("IndexStatusBadge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const text = () => document.querySelector(".ws-project-index [aria-live]")?.textContent;
  const flush = () => act(async () => vi.advanceTimersByTimeAsync(0));

  it("reads Indexing…, then the file count, and polls 5 s after each answer without rebuilding", async () => {
    const fake = installFakeBackend().answer("project_index_status", STATUS);
    render(<IndexStatusBadge projectId="p" />);
    expect(text()).toBe("Indexing…");
    await flush();
    expect(text()).toBe("12 files indexed");
    expect(fake.callsOf("project_index_status")).toEqual([{ projectId: "p", rebuild: false }]);
    await act(async () => vi.advanceTimersByTimeAsync(4999));
    expect(fake.callsOf("project_index_status")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf("project_index_status")).toHaveLength(2);
  });

  it("rebuild while a poll waits restarts the loop with one rebuild call", async () => {
    const fake = installFakeBackend().answer("project_index_status", STATUS);
    render(<IndexStatusBadge projectId="p" />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Rebuild project index" }));
    expect(text()).toBe("Indexing…");
    await flush();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(fake.callsOf("project_index_status").map((a) => a.rebuild)).toEqual([false, true, false]);
  });

  it("shows Index unavailable with the error as tooltip, and a later clean answer clears it", async () => {
    let answer: IndexStatus = { ...STATUS, error: "Project index: disk I/O error" };
    installFakeBackend().on("project_index_status", () => answer);
    render(<IndexStatusBadge projectId="p" />);
    await flush();
    expect(text()).toBe("Index unavailable");
    expect(document.querySelector(".ws-project-index")?.getAttribute("title")).toBe("Project index: disk I/O error");
    answer = STATUS;
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(text()).toBe("12 files indexed");
  });

  it.each([
    [null, "", "Building a local source index without AI calls."],
    [
      STATUS,
      "",
      "12 files · 40 chunks · 7 declarations. 2 oversized or binary files skipped. Changes update automatically. Indexing and retrieval run locally without AI calls. Add exclusions to .movaneignore.",
    ],
    [
      { ...STATUS, warning: "Watching stopped." },
      "",
      "12 files · 40 chunks · 7 declarations. 2 oversized or binary files skipped. Watching stopped. Indexing and retrieval run locally without AI calls. Add exclusions to .movaneignore.",
    ],
    [STATUS, "broken", "broken"],
  ])("tooltip %#", (status, error, expected) => {
    expect(indexTooltip(status, error)).toBe(expected);
  });
});
