import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { parseFileLink } from "../src/markdown/fileLink";
import { MarkdownView } from "../src/markdown/MarkdownView";
import { markdownUrlTransform } from "../src/markdown/urlTransform";
import { installFakeBackend } from "./fake";

describe("markdownUrlTransform", () => {
  it.each([
    ["https://example.com/a", true],
    ["HTTP://EXAMPLE.COM", true],
    ["C:\\Work\\App\\x.rs", true],
    ["d:/x", true],
    ["/home/dev/app/src/main.rs", true],
    ["./src/a.ts", true],
    ["../b.ts", true],
    ["FILE:///home/dev/a.ts", true],
    ["src/main.rs:42", true],
    ["#section", true],
    ["javascript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    ["data:text/html,x", false],
    ["mailto:a@b.c", false],
    ["vbscript:x", false],
    ["//evil.example/x", false],
    ["file://host/share", false],
  ])("%s kept: %s", (target, kept) => {
    expect(markdownUrlTransform(target)).toBe(kept ? target : "");
  });
});

describe("parseFileLink", () => {
  const posix = "/home/dev/app";
  const win = "C:\\Work\\App";
  it.each([
    // POSIX project roots
    ["src/main.rs", posix, { path: "src/main.rs", line: 1 }],
    ["src/main.rs:42", posix, { path: "src/main.rs", line: 42 }],
    ["src/main.rs:42:7", posix, { path: "src/main.rs", line: 42 }],
    ["/home/dev/app/src/lib.rs#L7C3", posix, { path: "src/lib.rs", line: 7 }],
    ["file:///home/dev/app/src/lib.rs#L7", posix, { path: "src/lib.rs", line: 7 }],
    ["/home/dev/app/", `${posix}/`, null],
    ["src/./ui//app.tsx", posix, { path: "src/ui/app.tsx", line: 1 }],
    ["src/my%20file.ts", posix, { path: "src/my file.ts", line: 1 }],
    ["./README.md", posix, { path: "README.md", line: 1 }],
    ["/home/dev/APP/src/x.rs", posix, null],
    ["/home/dev/app2/x.rs", posix, null],
    ["/etc/passwd", posix, null],
    ["../secret", posix, null],
    ["src/../../x", posix, null],
    ["src/x.rs:0", posix, null],
    ["src/x.rs:99999999", posix, null],
    ["src/%E0%A4%A", posix, null],
    ["src/a?b", posix, null],
    ["src/a#b", posix, null],
    ["src/a%0Ab", posix, null],
    ["//server/share/x", posix, null],
    ["a:b/c", posix, null],
    [".", posix, null],
    // Windows-style links agents may print
    ["src\\main.rs:12", posix, { path: "src/main.rs", line: 12 }],
    ["C:\\Users\\x\\main.rs", posix, null],
    // Windows project roots
    ["C:\\work\\app\\src\\main.rs:42", win, { path: "src/main.rs", line: 42 }],
    ["file:///C:/Work/App/src/lib.rs#L7C3", win, { path: "src/lib.rs", line: 7 }],
    ["D:\\Work\\App\\x.rs", win, null],
  ])("%s in %s", (target, root, expected) => {
    expect(parseFileLink(target, root)).toEqual(expected);
  });

  it("bounds the path at 4000 code points", () => {
    expect(parseFileLink("é".repeat(4000), "/p")).toEqual({ path: "é".repeat(4000), line: 1 });
    expect(parseFileLink("a".repeat(4001), "/p")).toBeNull();
  });
});

describe("MarkdownView", () => {
  it("renders links of unsafe schemes as text only", () => {
    const { container } = render(<MarkdownView source="[run](javascript:alert(1)) and [mail](mailto:a@b.c)" />);
    expect(container.querySelector("a")).toBeNull();
    expect(container.textContent).toBe("run and mail");
  });

  it("renders images as their alternative text and loads nothing", () => {
    const { container } = render(<MarkdownView source="![a chart](https://example.com/x.png) ![](https://e.x/y.png)" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent?.trim()).toBe("a chart");
  });

  it("skips raw HTML", () => {
    const { container } = render(<MarkdownView source={"<b>bold</b> text <script>alert(1)</script>"} />);
    expect(container.querySelector("b, script")).toBeNull();
    expect(container.innerHTML).not.toContain("<b>");
  });

  it("opens web links through the shell without navigating", async () => {
    const fake = installFakeBackend().onPost("movaneOpener", () => null);
    render(<MarkdownView source="[docs](https://example.com/docs)" />);
    const link = screen.getByRole("link", { name: "docs" });
    expect(link.className).toBe("ws-markdown-link");
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(fake.postsTo("movaneOpener")).toEqual([{ url: "https://example.com/docs" }]));
  });

  it("turns file links into preview buttons, or plain text without an action", () => {
    const onFileLink = vi.fn();
    const source = "See [main](src/main.rs:42).";
    render(<MarkdownView source={source} onFileLink={onFileLink} />);
    const button = screen.getByRole("button", { name: "main" });
    expect(button.className).toBe("ws-source-link");
    expect(button.title).toBe("Preview src/main.rs:42");
    fireEvent.click(button);
    expect(onFileLink).toHaveBeenCalledWith("src/main.rs:42");
    const { container } = render(<MarkdownView source={source} />);
    expect(container.querySelector(".ws-markdown-file")?.textContent).toBe("main");
  });

  it("wraps tables in a keyboard-reachable region and marks code blocks selectable", () => {
    const { container } = render(
      <MarkdownView source={"| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n\n- [x] done ~~old~~"} className="extra" />,
    );
    const region = screen.getByRole("region", { name: "Response table" });
    expect(region.className).toBe("ws-markdown-table");
    expect(region.tabIndex).toBe(0);
    expect(container.querySelector("pre")?.className).toBe("selectable");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(container.querySelector("del")?.textContent).toBe("old");
    expect(container.firstElementChild?.className).toBe("ws-markdown extra");
  });
});
