import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, LeaderChatSnapshot } from "../src/shell";
import { deferred, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { leaderDraftKey } from "../src/storage/keys";
import { preferencesStore } from "../src/stores";
import { LeaderChat } from "../src/views/leader/LeaderChat";
import { parseToolCall } from "../src/views/leader/toolCall";
import { PROJECT, flush, message, resetTeamStore } from "./leaderFixtures";

// Role queries over long lists are slow when the machine is busy; none of these tests measure time.
vi.setConfig({ testTimeout: 30_000 });

describe("tool call rows", () => {
  const cases: [string, string, string, boolean][] = [
    ["Project tool · mcp__tarvix__get_board\n{}", "mcp__tarvix__get_board", "Get Board", false],
    ["get_board", "get_board", "Get Board", false],
    ["search the code base", "search the code base", "Search The Code Base", false],
    ["tarvix • functions.readApiUrl", "functions.readApiUrl", "Read API URL", false],
    ["tool · @scope/fetch-json-id", "@scope/fetch-json-id", "Fetch JSON ID", false],
    ["tool · @scope/pkg/fetch", "@scope/pkg/fetch", "Run Command", false],
    ["tool · rm -rf /tmp/x", "rm -rf /tmp/x", "Run Command", false],
    ["tool · ", "project_tool", "Project Tool", false],
    ["tarvix · get_board\nStatus: Failed\n{}", "get_board", "Get Board", true],
    ["tarvix · get_board\nStatus: error: timeout", "get_board", "Get Board", true],
    ["tarvix · get_board\nstatus: failed", "get_board", "Get Board", false],
    ["tarvix · get_board\nStatus: Completed", "get_board", "Get Board", false],
  ];
  it.each(cases)("%j", (text, identifier, label, failed) => {
    const call = parseToolCall(text);
    expect([call.identifier, call.label, call.failed]).toEqual([identifier, label, failed]);
  });

  it("keeps the details apart from the first line", () => {
    expect(parseToolCall("tarvix · get_board\nStatus: Completed\n  {\"a\": 1}  \n").details).toBe('Status: Completed\n  {"a": 1}');
  });
});

describe("LeaderChat", () => {
  let fake: FakeBackend;
  let snapshot: LeaderChatSnapshot;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    resetTeamStore();
    preferencesStore.getState().reset();
    snapshot = { items: [], busy: false };
    fake = installFakeBackend()
      .on("leader_chat_snapshot", () => snapshot)
      .answer("leader_chat_send", null)
      .answer("leader_chat_stop", null)
      .answer("team_snapshot", null)
      .answer("agent_models", []);
  });
  afterEach(() => vi.useRealTimers());

  async function mount(disabled = false) {
    const view = render(<LeaderChat project={PROJECT} provider="Claude Code" disabled={disabled} />);
    await flush();
    return view;
  }
  const composer = () => screen.getByRole("textbox", { name: "Message the team leader" }) as HTMLTextAreaElement;
  const sendButton = () => screen.getByRole("button", { name: "Send message to leader" }) as HTMLButtonElement;
  const type = (text: string) => fireEvent.change(composer(), { target: { value: text } });

  it("polls every 900 ms after each answer while shown, and not after", async () => {
    const first = deferred<LeaderChatSnapshot>();
    fake.on("leader_chat_snapshot", () => first.promise);
    const view = render(<LeaderChat project={PROJECT} provider="Codex" disabled={false} />);
    expect(screen.getByText("Loading conversation…")).toBeTruthy();
    await flush(5000);
    expect(fake.callsOf("leader_chat_snapshot")).toHaveLength(1);
    first.resolve(snapshot);
    await flush();
    expect(screen.getByRole("heading", { name: "What should we build?" })).toBeTruthy();
    fake.on("leader_chat_snapshot", () => snapshot);
    await flush(899);
    expect(fake.callsOf("leader_chat_snapshot")).toHaveLength(1);
    await flush(1);
    expect(fake.callsOf("leader_chat_snapshot")).toHaveLength(2);
    view.unmount();
    await flush(5000);
    expect(fake.callsOf("leader_chat_snapshot")).toHaveLength(2);
  });

  it("keeps the last conversation on a failed load and shows why", async () => {
    snapshot = { items: [message("m1", "user", "hello")], busy: false };
    await mount();
    fake.refuse("leader_chat_snapshot", "Project not found. Open its folder again.");
    await flush(900);
    expect(screen.getByRole("alert").textContent).toBe("Project not found. Open its folder again.");
    expect(screen.getByText("hello")).toBeTruthy();
  });

  it("refuses a draft over 16000 bytes although it has far fewer characters", async () => {
    await mount();
    type("€".repeat(5334));
    expect(composer().getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("Message is too long (16 KB maximum).")).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toHaveLength(0);
    type("€".repeat(5333));
    expect(sendButton().disabled).toBe(false);
  });

  it("sends the trimmed draft, clears it, reloads the chat and the board", async () => {
    window.localStorage.setItem(leaderDraftKey(PROJECT.id), "  plan the release \n");
    await mount();
    expect(composer().value).toBe("  plan the release \n");
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toEqual([{ projectId: "p1", text: "plan the release" }]);
    expect(composer().value).toBe("");
    expect(window.localStorage.getItem(leaderDraftKey(PROJECT.id))).toBe("");
    expect(fake.callsOf("team_snapshot")).toEqual([{ projectId: "p1" }]);
    expect(fake.callsOf("leader_chat_snapshot").length).toBeGreaterThanOrEqual(2);
    expect(document.activeElement).toBe(composer());
  });

  it("keeps the draft and shows the refusal when a send fails", async () => {
    fake.refuse("leader_chat_send", "The leader is working. Stop this turn or wait for its reply.");
    await mount();
    type("next");
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("The leader is working. Stop this turn or wait for its reply.");
    expect(composer().value).toBe("next");
  });

  it("lets the user type while a turn runs, sends only once it is over, and stops on Escape", async () => {
    snapshot = { items: [message("m1", "user", "go")], busy: true };
    await mount();
    expect(screen.getByText("Working").className).toContain("is-working");
    expect(screen.getByText(/Leader is working…/)).toBeTruthy();
    expect(composer().placeholder).toBe("Write your next message while the leader works…");
    type("then this");
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toHaveLength(0);
    fireEvent.keyDown(composer(), { key: "Escape" });
    await flush();
    expect(fake.callsOf("leader_chat_stop")).toEqual([{ projectId: "p1" }]);
    snapshot = { items: [message("m1", "user", "go"), message("m2", "system", "Response stopped. You can send another message to continue.")], busy: false };
    await flush(900);
    expect(screen.getByText("Ready")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(composer().placeholder).toBe("Ask about app, plan a task, or review changes…");
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toEqual([{ projectId: "p1", text: "then this" }]);
  });

  it("follows the submit shortcut preference in keys and hint", async () => {
    preferencesStore.getState().setPreference("submitShortcut", "ctrl-enter");
    await mount();
    expect(screen.getByText(/to send/).textContent).toBe("Ctrl + Enter to send · Enter for a new line");
    type("x");
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toHaveLength(0);
    fireEvent.keyDown(composer(), { key: "Enter", ctrlKey: true });
    await flush();
    expect(fake.callsOf("leader_chat_send")).toHaveLength(1);
  });

  it("does not send while the page is busy", async () => {
    await mount(true);
    type("x");
    expect(sendButton().disabled).toBe(true);
  });

  it("puts a suggestion into the draft", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Help me break a feature into tasks" }));
    expect(composer().value).toBe("Help me break a feature into tasks");
    expect(document.activeElement).toBe(composer());
  });

  it("shows the newest 40 of 95 messages and 40 more per press", async () => {
    snapshot = { items: Array.from({ length: 95 }, (_, i) => message(`m${i}`, "user", `message ${i}`)), busy: false };
    const { container } = await mount();
    // Plain queries: role queries over a hundred articles are slow on a loaded machine.
    const articles = () => container.querySelectorAll("article").length;
    expect(articles()).toBe(40);
    expect(screen.getByText("message 55")).toBeTruthy();
    expect(screen.queryByText("message 54")).toBeNull();
    fireEvent.click(screen.getByText("Show earlier messages (55)"));
    expect(articles()).toBe(80);
    fireEvent.click(screen.getByText("Show earlier messages (15)"));
    expect(articles()).toBe(95);
    expect(screen.queryByText(/Show earlier messages/)).toBeNull();
  });

  it("shows each role its own way", async () => {
    snapshot = {
      busy: false,
      items: [
        message("u", "user", "**not bold**"),
        message("a", "assistant", "**bold** <b>raw</b>"),
        message("t", "tool", "Project tool · mcp__tarvix__get_board\n{}"),
        message("w", "warning", "config text"),
        message("h", "error", "   failed to parse hooks config: bad"),
        message("e", "error", "Claude Code exited with code 1"),
        message("s", "system", "Response stopped. You can send another message to continue."),
      ],
    };
    await mount();
    const [user, assistant, tool, warning, hooks, error, system] = screen.getAllByRole("article");
    expect(user!.className).toBe("ws-chat-message ws-chat-user");
    expect(within(user!).getByText("**not bold**")).toBeTruthy();
    expect(within(assistant!).getByText("Team leader")).toBeTruthy();
    expect(within(assistant!).getByText("bold").tagName).toBe("STRONG");
    expect(assistant!.innerHTML).not.toContain("<b>");
    expect(within(tool!).getByText("Get Board")).toBeTruthy();
    expect(within(tool!).getByText("mcp__tarvix__get_board")).toBeTruthy();
    expect(within(tool!).getByText("Tool call")).toBeTruthy();
    for (const block of [warning!, hooks!]) expect(within(block).getByText("CLI configuration warning")).toBeTruthy();
    expect(hooks!.textContent).not.toContain("Could not complete response");
    expect(within(error!).getByText("Could not complete response")).toBeTruthy();
    expect(within(system!).getByText("Workspace")).toBeTruthy();
  });

  it("does not render a message again when a poll brings the same text", async () => {
    const items: ChatMessage[] = [message("a", "assistant", "first answer")];
    snapshot = { items, busy: false };
    await mount();
    const before = screen.getByText("first answer");
    snapshot = { items: items.map((m) => ({ ...m })), busy: false };
    await flush(900);
    expect(screen.getByText("first answer")).toBe(before);
    snapshot = { items: [message("a", "assistant", "first answer, longer")], busy: false };
    await flush(900);
    expect(screen.getByText("first answer, longer")).toBeTruthy();
  });

  it("marks the copied message until another is copied, and reports a failed copy", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } });
    snapshot = { items: [message("a", "user", "one"), message("b", "user", "two")], busy: false };
    await mount();
    const [first, second] = screen.getAllByRole("button", { name: "Copy message" });
    fireEvent.click(first!);
    await flush();
    expect(writes).toEqual(["one"]);
    expect(screen.getByRole("button", { name: "Copied message" }).title).toBe("Copied");
    fireEvent.click(second!);
    await flush();
    expect(screen.getAllByRole("button", { name: "Copied message" })).toHaveLength(1);
    expect(within(screen.getAllByRole("article")[1]!).getByRole("button", { name: "Copied message" })).toBeTruthy();
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    fireEvent.click(screen.getAllByRole("button", { name: "Copy message" })[0]!);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Could not copy the message.");
  });

  it("opens a numbered excerpt for a file link inside the project and refuses one outside", async () => {
    fake.answer("project_read_source", { path: "src/main.rs", startLine: 42, endLine: 44, totalLines: 300, contentHash: "h", truncated: false, text: "fn main() {\n\n}\n" });
    snapshot = { items: [message("a", "assistant", "See [main](src/main.rs:42) and [other](/etc/passwd).")], busy: false };
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "other" }));
    expect(screen.getByRole("alert").textContent).toBe("This file link is outside the selected project or has an unsupported path.");
    expect(fake.callsOf("project_read_source")).toHaveLength(0);
    const link = screen.getByRole("button", { name: "main" });
    expect(link.title).toBe("Preview src/main.rs:42");
    fireEvent.click(link);
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.callsOf("project_read_source")).toEqual([{ projectId: "p1", path: "src/main.rs", startLine: 42 }]);
    const dialog = screen.getByRole("dialog", { name: "src/main.rs:42" });
    const rows = within(within(dialog).getByRole("list", { name: "Source excerpt" })).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual(["42fn main() {", "43 ", "44}"]);
    expect(dialog.textContent).toContain("Showing lines 42–44 of 300. Previews show up to 120 lines.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Close source preview" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows no window line for a file shorter than the preview, and the refusal on failure", async () => {
    fake.answer("project_read_source", { path: "a.ts", startLine: 1, endLine: 2, totalLines: 2, contentHash: "h", truncated: false, text: "a\nb" });
    snapshot = { items: [message("a", "assistant", "[a](a.ts) [b](b.ts)")], busy: false };
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "a" }));
    await flush();
    expect(screen.getByRole("dialog").textContent).not.toContain("Showing lines");
    fireEvent.click(screen.getByRole("button", { name: "Close source preview" }));
    fake.refuse("project_read_source", "File contains 2 lines");
    fireEvent.click(screen.getByRole("button", { name: "b" }));
    await flush();
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("File contains 2 lines");
  });
});
