import { describe, expect, it, vi } from "vitest";
import { openLink } from "../src/links/openLink";
import { installFakeBackend } from "./fake";

describe("openLink", () => {
  it("inside the shell asks the opener and passes its refusal on", async () => {
    const fake = installFakeBackend().onPost("movaneOpener", (m) => {
      if (String(m.url).startsWith("tel:")) throw new Error("No handler for tel:");
      return null;
    });
    await openLink("https://kiro.example/");
    await expect(openLink("tel:123")).rejects.toThrow("No handler for tel:");
    expect(fake.postsTo("movaneOpener")).toEqual([{ url: "https://kiro.example/" }, { url: "tel:123" }]);
  });

  it("outside the shell opens a new tab with noopener", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openLink("mailto:a@b.c");
    expect(open).toHaveBeenCalledWith("mailto:a@b.c", "_blank", "noopener");
  });

  it("refuses other schemes before anything opens", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await expect(openLink("javascript:alert(1)")).rejects.toThrow();
    await expect(openLink("file:///etc/passwd")).rejects.toThrow();
    expect(open).not.toHaveBeenCalled();
  });
});
