import { codePointLength } from "../rules/text";

export interface FileLink {
  path: string;
  line: number;
}

const DRIVE = /^[A-Za-z]:\//;
const LINE_ENDING = /(?:#L(\d+)(?:C\d+)?|:(\d+)(?::\d+)?)$/;
const MAX_LINE = 10_000_000;

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** A file link of an agent's answer as a project-relative path and a 1-based line, or null. */
export function parseFileLink(target: string, projectPath: string): FileLink | null {
  const decoded = decode(target);
  if (decoded === null) return null;
  let path = decoded.replace(/\\/g, "/");

  if (/^file:\/\/\//i.test(path)) {
    path = path.slice("file:///".length);
    if (!DRIVE.test(path)) path = `/${path}`;
  }

  let line = 1;
  const ending = LINE_ENDING.exec(path);
  if (ending) {
    line = Number(ending[1] ?? ending[2]);
    path = path.slice(0, ending.index);
  }
  if (!Number.isSafeInteger(line) || line < 1 || line > MAX_LINE) return null;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f?#]/.test(path) || path.startsWith("//")) return null;

  const root = projectPath.replace(/\\/g, "/").replace(/\/+$/, "");
  const windowsRoot = DRIVE.test(`${root}/`);
  if (DRIVE.test(path) || path.startsWith("/")) {
    const prefix = `${root}/`;
    const head = path.slice(0, prefix.length);
    const same = windowsRoot ? head.toLowerCase() === prefix.toLowerCase() : head === prefix;
    if (!same) return null;
    path = path.slice(prefix.length);
  }

  const segments = path.split("/");
  if (path.includes(":") || segments.includes("..")) return null;
  const joined = segments.filter((s) => s !== "" && s !== ".").join("/");
  if (joined === "" || codePointLength(joined) > 4000) return null;
  return { path: joined, line };
}
