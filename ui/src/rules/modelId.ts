import { codePointLength } from "./text";

const MODEL_ID = /^[A-Za-z0-9][A-Za-z0-9_.:/[\]-]*$/;

/** A model ID as the backend accepts it, or the empty text (the CLI default). */
export function normalizeModelId(value: unknown): string {
  if (typeof value !== "string") return "";
  const id = value.trim();
  if (id === "" || codePointLength(id) > 160 || !MODEL_ID.test(id)) return "";
  return id;
}
