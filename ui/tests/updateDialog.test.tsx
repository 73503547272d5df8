import { act, configure, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installFakeBackend } from "./fake";
import type { FakeBackend } from "./fake";
import { updateStore } from "../src/stores";
import { UpdateButton } from "../src/components/UpdateButton";
import { UpdateDialog } from "../src/views/update/UpdateDialog";

const ID = "com.halvernik.tarvix-agentic";
const release = {
  rid: 3,
  version: "0.2.0",
  currentVersion: "0.1.1",
  date: "2026-12-01T10:00:00Z",
  body: "## Fixes\n\nSee [the parser](src/parser.rs) and [site](https://example.com).",
  rawJson: { appId: ID },
};

function backend(updater: (m: Record<string, unknown>) => unknown): FakeBackend {
  return installFakeBackend()
    .answer("updates_info", { current: "0.1.1", identifier: ID, configured: true })
    .answer("updates_prepare_install", null)
    .answer("updates_cancel_install", null)
    .onPost("movaneUpdater", updater)
    .onPost("movaneProcess", () => null);
}

function view() {
  return render(
    <>
      <UpdateButton />
      <UpdateDialog />
    </>,
  );
}

// The first render loads the Markdown renderer, slow on a busy machine.
configure({ asyncUtilTimeout: 10000 });

beforeEach(() => {
  updateStore.setState({
    status: "idle",
    result: undefined,
    canInstall: false,
    progress: undefined,
    error: undefined,
    dialogOpen: false,
  });
});

describe("UpdateDialog", { timeout: 30000 }, () => {
  it("opens, checks and describes a found release with its notes", async () => {
    backend((m) => (m.op === "check" ? release : null));
    view();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: "Update available" })).toBeNull();
    await act(async () => updateStore.getState().open());
    const dialog = await screen.findByRole("dialog", { name: "Movane updates" });
    await within(dialog).findByText("Movane 0.2.0 is available");
    within(dialog).getByText("You have version 0.1.1.");
    within(dialog).getByText(`Released ${new Date(release.date).toLocaleDateString()}`);
    const notes = within(dialog).getByRole("region", { name: "Release notes" });
    within(notes).getByRole("heading", { name: "What’s new" });
    // Release notes have no file-link action: the file link is plain text.
    expect(within(notes).getByText("the parser").className).toBe("ws-markdown-file");
    expect(within(notes).queryByRole("button")).toBeNull();
    within(dialog).getByText(/^Installing stops running agents and terminals/);
    expect(within(dialog).getByRole("button", { name: "Install and restart" })).toHaveProperty("disabled", false);
    expect(within(dialog).getByRole("button", { name: "Check again" })).toHaveProperty("disabled", false);
    screen.getByRole("button", { name: "Update available" });
  });

  it("gives the focus to Close, and Escape closes through the store", async () => {
    backend(() => null);
    view();
    await act(async () => updateStore.getState().open());
    await screen.findByText("Movane is up to date");
    screen.getByText("Version 0.1.1 is the latest release.");
    const close = screen.getByRole("button", { name: "Close" });
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(document.activeElement).toBe(close);
    expect(screen.queryByRole("button", { name: "Install and restart" })).toBeNull();
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    expect(updateStore.getState().dialogOpen).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the mapped failure as an alert with the installed version", async () => {
    backend(() => {
      throw new Error("The update feed answered 404 Not Found.");
    });
    view();
    await act(async () => updateStore.getState().open());
    await screen.findByText("Couldn’t check for updates");
    screen.getByText("Installed version 0.1.1");
    expect(screen.getByRole("alert").textContent).toBe(
      "No release is available at the update server yet. Try again after the first release is published.",
    );
  });

  it("shows a percentage with a known size, and the received size with an indeterminate bar without", async () => {
    const download = deferred<unknown>();
    let channel = 0;
    const fake = backend((m) => {
      if (m.op === "check") return release;
      if (m.op === "download") {
        channel = (m.onEvent as { $channel: number }).$channel;
        return download.promise;
      }
      return null;
    });
    view();
    await act(async () => updateStore.getState().open());
    await screen.findByText("Movane 0.2.0 is available");
    fireEvent.click(screen.getByRole("button", { name: "Install and restart" }));
    await screen.findByRole("button", { name: "Hide" });
    expect(screen.getByRole("button", { name: "Check again" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Install and restart" })).toHaveProperty("disabled", true);
    screen.getByRole("button", { name: "Downloading update…" });

    act(() => {
      fake.send(channel, { event: "Started", data: { contentLength: 2048 } });
      fake.send(channel, { event: "Progress", data: { chunkLength: 1536 } });
    });
    const bar = screen.getByRole("progressbar", { name: "Update download progress" });
    expect(bar.getAttribute("value")).toBe("75");
    screen.getByText("75%");
    screen.getByText("1.5 KB of 2.0 KB");

    act(() => {
      fake.send(channel, { event: "Started", data: { contentLength: null } });
      fake.send(channel, { event: "Progress", data: { chunkLength: 150000 } });
    });
    expect(screen.getByRole("progressbar", { name: "Update download progress" }).hasAttribute("value")).toBe(false);
    screen.getByText("146 KB");
    expect(screen.queryByText(/ of /)).toBeNull();

    // Hiding the dialog leaves the download running; the title-bar button brings it back.
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Downloading update…" }));
    await screen.findByRole("dialog");
    expect(updateStore.getState().status).toBe("downloading");
    await act(async () => download.resolve(null));
    await screen.findByText("Installing and restarting…");
  });
});
