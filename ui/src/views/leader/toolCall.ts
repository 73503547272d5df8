// How a stored tool message reads as a row: first line names the tool, the rest is detail.

export interface ToolCall {
  identifier: string;
  label: string;
  details: string;
  failed: boolean;
}

const CAPITAL_WORDS = new Set(["mcp", "api", "url", "json", "id"]);
const PLAIN_LABEL = /^[A-Za-z0-9_ .-]*$/;

export function toolLabel(identifier: string): string {
  const bare = identifier
    .replace(/^mcp__.*?__/, "")
    .replace(/^functions\./, "")
    .replace(/^@[^/]*\//, "")
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/[_-]+/g, " ")
    .trim();
  if (!PLAIN_LABEL.test(bare) || bare.length > 80) return "Run Command";
  return bare
    .split(" ")
    .map((word) => (CAPITAL_WORDS.has(word.toLowerCase()) ? word.toUpperCase() : word.charAt(0).toUpperCase() + word.slice(1)))
    .join(" ");
}

function isFailureLine(line: string): boolean {
  return line.startsWith("Status: ") && /^(failed|error)\b/i.test(line.slice("Status: ".length));
}

export function parseToolCall(text: string): ToolCall {
  const [first = "", ...rest] = text.split(/\r?\n/);
  const parts = first.split(/\s*[·•]\s*/);
  const identifier = (parts[parts.length - 1] ?? "").trim() || "project_tool";
  return {
    identifier,
    label: toolLabel(identifier),
    details: rest.join("\n").trim(),
    failed: rest.some(isFailureLine),
  };
}
