import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NoteRecord } from "../src/shell";
import { Refusal, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { MemoryPanel } from "../src/views/leader/MemoryPanel";
import { flush } from "./leaderFixtures";

// Role queries over long lists are slow when the machine is busy; none of these tests measure time.
vi.setConfig({ testTimeout: 30_000 });

const LIMIT = "Project memory is full (64 notes). Delete a note first.";

describe("MemoryPanel", () => {
  let fake: FakeBackend;
  let notes: NoteRecord[];
  let resets: number;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    resets = 0;
    notes = [{ key: "testing", content: "Run make test", updatedAt: Date.UTC(2026, 0, 2, 3, 4), author: "leader" }];
    fake = installFakeBackend()
      .on("project_memory", () => notes)
      .on("project_memory_save", ({ key, content }) => {
        const note = { key: String(key).trim(), content: String(content).trim(), updatedAt: 1, author: "you" };
        if (!notes.some((n) => n.key === note.key) && notes.length >= 64) throw new Refusal(LIMIT);
        notes = [...notes.filter((n) => n.key !== note.key), note];
        return note;
      })
      .on("project_memory_delete", ({ key }) => {
        notes = notes.filter((n) => n.key !== key);
        return null;
      })
      .answer("leader_chat_reset", null);
  });
  afterEach(() => vi.useRealTimers());

  async function mount() {
    const view = render(<MemoryPanel projectId="p1" onConversationReset={() => resets++} />);
    await flush();
    return view;
  }
  // Label and text queries: role queries are slow on a list of 64 notes.
  const count = () => document.querySelector(".ws-memory-head h2")?.textContent?.trim();
  const keyField = () => screen.getByLabelText("Key") as HTMLInputElement;
  const contentField = () => screen.getByLabelText("What should the leader remember?") as HTMLTextAreaElement;
  const saveButton = () => screen.getByText("Save note") as HTMLButtonElement;
  const noteButton = () => screen.getByText("Note").closest("button")!;

  it("polls every 5 s, so notes of the leader appear without any action", async () => {
    const view = await mount();
    expect(count()).toBe("Project memory 1/64");
    notes = [...notes, { key: "api", content: "REST", updatedAt: 2, author: "leader" }];
    await flush(4999);
    expect(screen.queryByText("api")).toBeNull();
    await flush(1);
    expect(screen.getByText("api")).toBeTruthy();
    view.unmount();
    const calls = fake.callsOf("project_memory").length;
    await flush(20000);
    expect(fake.callsOf("project_memory")).toHaveLength(calls);
  });

  it("shows an opened note with its author and time, and the empty state", async () => {
    await mount();
    fireEvent.click(screen.getByText("testing"));
    expect(screen.getByText("Run make test")).toBeTruthy();
    expect(screen.getByText(/^leader · /).textContent).toBe(`leader · ${new Date(notes[0]!.updatedAt).toLocaleString()}`);
    notes = [];
    await flush(5000);
    expect(screen.getByText("No saved notes yet. Add one here or ask the leader to remember a decision.")).toBeTruthy();
  });

  it("adds a note; a blank key keeps Save disabled", async () => {
    await mount();
    fireEvent.click(noteButton());
    expect(document.activeElement).toBe(keyField());
    fireEvent.change(keyField(), { target: { value: "   " } });
    fireEvent.change(contentField(), { target: { value: "something" } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(keyField(), { target: { value: " architecture " } });
    fireEvent.click(saveButton());
    await flush();
    expect(fake.callsOf("project_memory_save")).toEqual([{ projectId: "p1", key: " architecture ", content: "something" }]);
    expect(screen.queryByLabelText("Key")).toBeNull();
    expect(count()).toBe("Project memory 2/64");
  });

  it("edits a note under its key, replacing it with the same count", async () => {
    await mount();
    fireEvent.click(screen.getByText("testing"));
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(keyField().value).toBe("testing");
    expect(contentField().value).toBe("Run make test");
    fireEvent.change(contentField(), { target: { value: "Run make test JOBS=2" } });
    fireEvent.click(saveButton());
    await flush();
    expect(count()).toBe("Project memory 1/64");
    fireEvent.click(screen.getByText("testing"));
    expect(screen.getByText("Run make test JOBS=2")).toBeTruthy();
  });

  it("deletes a note without asking", async () => {
    await mount();
    fireEvent.click(screen.getByText("testing"));
    fireEvent.click(screen.getByRole("button", { name: "Delete memory testing" }));
    await flush();
    expect(fake.callsOf("project_memory_delete")).toEqual([{ projectId: "p1", key: "testing" }]);
    expect(count()).toBe("Project memory 0/64");
  });

  it("keeps the form open with the refusal when the 64-note limit is reached", async () => {
    notes = Array.from({ length: 64 }, (_, i) => ({ key: `k${i}`, content: "c", updatedAt: i, author: "you" }));
    await mount();
    expect(count()).toBe("Project memory 64/64");
    fireEvent.click(noteButton());
    fireEvent.change(keyField(), { target: { value: "one more" } });
    fireEvent.change(contentField(), { target: { value: "c" } });
    fireEvent.click(saveButton());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(LIMIT);
    expect(keyField().value).toBe("one more");
    expect(count()).toBe("Project memory 64/64");
  });

  it("resets the conversation after confirmation, and stays open on a refusal", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Reset conversation…" }));
    expect(screen.getByText(/Clear the leader's chat history\?/)).toBeTruthy();
    fake.refuse("leader_chat_reset", "Stop the leader before resetting its conversation.");
    fireEvent.click(screen.getByRole("button", { name: "Clear conversation" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Stop the leader before resetting its conversation.");
    expect(screen.getByRole("button", { name: "Clear conversation" })).toBeTruthy();
    expect(resets).toBe(0);
    fake.answer("leader_chat_reset", null);
    fireEvent.click(screen.getByRole("button", { name: "Clear conversation" }));
    await flush();
    expect(resets).toBe(1);
    expect(screen.queryByRole("button", { name: "Clear conversation" })).toBeNull();
    const cancel = within(screen.getByRole("region", { name: "Project memory" }));
    fireEvent.click(cancel.getByRole("button", { name: "Reset conversation…" }));
    fireEvent.click(cancel.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("button", { name: "Clear conversation" })).toBeNull();
  });
});
