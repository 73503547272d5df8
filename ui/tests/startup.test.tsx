import { act, configure, screen } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { laterModulesLoaded } from "./frameStubs";
import { installFakeBackend } from "./fake";
import type { Project } from "../src/shell";

// Loading the whole page takes a while on a busy machine.
configure({ asyncUtilTimeout: 10000 });

const A: Project = { id: "a", name: "alpha", path: "/work/alpha" };
let page: Root | null = null;

beforeEach(() => {
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  document.body.innerHTML = '<div id="root"></div>';
});

// Testing Library's cleanup knows only the roots it rendered: the entry's own is unmounted here,
// once the modules the page fetches later have arrived, so that nothing of the page is left to
// run when the environment is torn down.
afterEach(async () => {
  await act(() => laterModulesLoaded());
  act(() => page?.unmount());
  page = null;
});

it("asks for the project list while the page starts, before React has rendered anything, and only once", async () => {
  let childrenAtRequest = -1;
  const fake = installFakeBackend().on("projects_list", () => {
    childrenAtRequest = document.getElementById("root")!.childElementCount;
    return [A];
  });
  vi.resetModules();
  ({ root: page } = await import("../src/main"));
  expect(fake.callsOf("projects_list")).toHaveLength(1);
  expect(childrenAtRequest).toBe(0);
  await screen.findByRole("button", { name: "alpha" });
  // The home's own start (the board refreshes) waits for the same request.
  await vi.waitFor(() => expect(fake.names()).toContain("team_snapshot"));
  expect(fake.callsOf("projects_list")).toHaveLength(1);
});
