// Length limits count code points, so a cut never splits a surrogate pair.

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The first `limit` code points of `text`. */
export function firstCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let out = "";
  let n = 0;
  for (const ch of text) {
    if (n++ === limit) break;
    out += ch;
  }
  return out;
}
