const WEB = /^https?:\/\//i;
const DRIVE_PATH = /^[A-Za-z]:[\\/]/;
const SCHEME = /^[A-Za-z0-9+.-]+:/;

export function isWebTarget(target: string): boolean {
  return WEB.test(target);
}

/** A link or image target kept only when it is a web address or a path; anything else becomes "". */
export function markdownUrlTransform(target: string): string {
  if (WEB.test(target)) return target;
  // Two slashes name another host (a protocol-relative address), never a path.
  if (target.startsWith("//")) return "";
  if (DRIVE_PATH.test(target)) return target;
  if (target.startsWith("/") || target.startsWith("./") || target.startsWith("../")) return target;
  if (/^file:\/\/\//i.test(target)) return target;
  if (!SCHEME.test(target)) return target;
  return "";
}
