import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ProjectList } from "../src/components/ProjectList";
import { installFakeBackend } from "../src/shell/fake";
import { createProjectsStore } from "../src/stores/projectsStore";

const store = () => createProjectsStore({ hasLiveTerminal: () => false });

describe("first page", () => {
  it("lists the projects the backend answers", async () => {
    installFakeBackend().answer("projects_list", [
      { id: "a", name: "alpha", path: "/work/alpha" },
      { id: "b", name: "beta", path: "/work/beta" },
    ]);
    render(<ProjectList store={store()} />);
    expect(await screen.findByRole("button", { name: "alpha" })).toHaveProperty("title", "/work/alpha");
    expect(screen.getByRole("button", { name: "beta" })).toBeTruthy();
    expect(screen.getByRole("heading").textContent).toBe("Open your project");
  });

  it("shows the backend's rejection sentence", async () => {
    installFakeBackend().refuse("projects_list", "Cannot read saved projects: broken");
    render(<ProjectList store={store()} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Cannot read saved projects: broken");
  });

  it("outside the shell shows the desktop-app text", async () => {
    render(<ProjectList store={store()} />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Error: Open the desktop app to select a local project folder.",
    );
  });
});
