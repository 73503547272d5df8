import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownView } from "../src/markdown/MarkdownView";
import { splitMarkdown } from "../src/markdown/splitMarkdown";

// The elements a text renders to, whitespace between top-level blocks left out.
function blocks(text: string): string[] {
  const { container, unmount } = render(<MarkdownView source={text} />);
  const html = [...container.firstElementChild!.children].map((e) => e.outerHTML);
  unmount();
  return html;
}

const step = (n: number) =>
  `## Step ${n}\n\nSee [lexer](src/lexer.rs:${n}) and ~~old~~ https://example.com.\n\n` +
  "- one\n- two\n\n```rust\nfn f() {}\n\n## not a heading\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";

describe("splitMarkdown", () => {
  // Each text with the number of parts it is cut into at 40 characters.
  it.each([
    ["headings with lists, fences holding heading lines, tables", step(1) + step(2) + step(3), 3],
    ["a heading right after a paragraph line", "para one\nstill the paragraph and more\n## H\n\ntext after it", 1],
    ["a loose ordered list split by nothing", "1. one\n\n2. two\n\n3. three\n\n## H\n\n4. four, a list of its own\n", 2],
    ["an unclosed fence", "text that runs long enough\n\n```\ncode\n\n## inside the code\n\nmore", 1],
    ["a tilde fence closed by backticks only later", "intro long enough to cut\n\n~~~\n```\n\n## in code\n~~~\n\n## H\n\nend", 2],
    ["an indented fence ended by its list", "- item\n\n  ```\n  code\n\n## H\n  ```\n\n## later\n\ninside a fence now", 1],
    ["an indented fence holding a line less indented", "text long enough\n\n  ```\ncode\n\n## in code\n  ```\n\n## H\n\nend", 1],
    ["an indented fence closed inside its list", "- item long enough\n\n  ```\n  code\n  ```\n\n## H\n\nafter", 2],
    ["a reference definition used before it", "[a link][x] and text enough\n\n## H\n\n[x]: https://example.com", 1],
    ["a footnote", "Text with a note[^1] long enough\n\n## H\n\n[^1]: The note.", 1],
    ["an HTML block spanning blank lines", "intro long enough to cut\n\n<!--\n\n## in a comment\n\n-->\n\n## H\n\nend", 1],
    ["a heading after a heading", "# Title long enough to cut\n\n## Next\n\ntext long enough to cut here\n\n## Last\n\nend", 2],
    ["a block quote", "> quoted text long enough\n>\n> ## quoted heading\n\n## H\n\nend", 2],
    ["tab indentation", "- item long enough\n\n\t```\n\tcode\n\n## H\n\t```", 1],
    ["line ends with carriage returns", "para long enough to cut\r\n\r\n## H\r\n\r\ntext\r\n", 2],
  ])("%s", (_name, text, count) => {
    const parts = splitMarkdown(text, 20);
    expect(parts.join("")).toBe(text);
    expect(parts).toHaveLength(count);
    expect(parts.flatMap(blocks)).toEqual(blocks(text));
  });

  it("keeps a text up to the size whole, and cuts parts of at least the size", () => {
    const text = step(1).repeat(12);
    expect(splitMarkdown(text, text.length)).toEqual([text]);
    const parts = splitMarkdown(text, 600);
    expect(parts.length).toBeGreaterThan(2);
    for (const part of parts.slice(0, -1)) expect(part.length).toBeGreaterThanOrEqual(600);
  });
});
