// The style sheet's sizes for the code that lays out by numbers, read from the one tokens file.
import tokens from "./tokens.css?raw";

/** A token's number: "34px" reads 34, "0.6" reads 0.6. */
export function tokenNumber(name: string): number {
  const found = new RegExp(`^\\s*${name}:\\s*(-?[0-9.]+)(px)?;`, "m").exec(tokens);
  if (!found) throw new Error(`tokens.css has no number ${name}`);
  return Number(found[1]);
}
