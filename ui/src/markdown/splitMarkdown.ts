// A long answer is parsed in parts, so only the parts near the view pay for Markdown. A part
// starts at a heading in the first column: such a line closes every open list, quote, table
// and paragraph, so each part parses on its own exactly as it does inside the whole text. The
// only things that can hold such a line are a top-level fenced code block (followed here) and
// an HTML block (no split after one); definitions reach the whole text, so a text with any is
// never split.

const HEADING = /^#{1,6}(?:[ \t]|\r?$)/;
const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const DEFINITION = /^[ \t>*+\-\d.)]*\[[^\]\n]*\]:/m;
const TAB_INDENT = /^ *\t/m;
const HTML_START = /^ {0,3}</;
const SETEXT_LINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
// A line starting so is neither blank nor a heading, fence, HTML or underline: most lines.
const TEXT_START = /^[^ \t\r#`~<=-]/;

interface OpenFence {
  marker: string;
  indent: number;
}

function opening(line: string): OpenFence | null {
  const m = FENCE.exec(line);
  if (!m) return null;
  const [, indent = "", marker = "", info = ""] = m;
  // A backtick fence's info string holds no backtick.
  if (marker.startsWith("`") && info.includes("`")) return null;
  return { marker, indent: indent.length };
}

function closes(line: string, fence: OpenFence): boolean {
  const m = FENCE.exec(line);
  if (!m) return false;
  const [, , marker = "", rest = ""] = m;
  return marker[0] === fence.marker[0] && marker.length >= fence.marker.length && rest.trim() === "";
}

function indentOf(line: string): number {
  return line.length - line.trimStart().length;
}

/**
 * The text cut into parts of about `size` characters (more when no cut is safe), which joined
 * give the text back and render, one after another, as the whole text does.
 */
export function splitMarkdown(source: string, size: number): string[] {
  if (source.length <= size || DEFINITION.test(source) || TAB_INDENT.test(source)) return [source];
  const parts: string[] = [];
  let start = 0;
  let offset = 0;
  let fence: OpenFence | null = null;
  let blankBefore = false;
  // Margins do not join across a cut (a part holds its own): no cut right after a heading.
  let headingBefore = false;
  for (const raw of source.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    const here = offset;
    offset += raw.length + 1;
    if (fence) {
      if (closes(line, fence) && indentOf(line) >= fence.indent) {
        fence = null;
      } else if (fence.indent > 0 && line.trim() !== "" && indentOf(line) < fence.indent) {
        // An indented fence may belong to a list item that this line ends, and its closing
        // line would then open a fence of its own: nothing after is cut.
        break;
      }
      blankBefore = false;
      continue;
    }
    if (TEXT_START.test(line)) {
      blankBefore = headingBefore = false;
      continue;
    }
    if (HTML_START.test(line)) break;
    if (blankBefore && !headingBefore && HEADING.test(line) && here - start >= size) {
      parts.push(source.slice(start, here));
      start = here;
    }
    fence = opening(line);
    blankBefore = line.trim() === "";
    if (!blankBefore) headingBefore = HEADING.test(line) || SETEXT_LINE.test(line);
  }
  parts.push(source.slice(start));
  return parts;
}

const LINE_PX = 22;
const WRAP_CHARS = 90;

/** A rough rendered height of a text, held by its stand-in until the text is built. */
export function estimateHeight(text: string): number {
  let lines = 0;
  for (const line of text.split("\n")) lines += line.trim() === "" ? 0.4 : Math.ceil(line.length / WRAP_CHARS);
  return Math.round(lines * LINE_PX);
}
