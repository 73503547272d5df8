import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { VERSION } from "../src/version";

describe("version", () => {
  it("equals the version of the backend build", () => {
    const cmake = readFileSync(resolve(__dirname, "../../CMakeLists.txt"), "utf8");
    const match = /project\(\s*movane\s+VERSION\s+([0-9.]+)/.exec(cmake);
    expect(match?.[1]).toBe(VERSION);
    expect(VERSION).toBe("0.1.1");
  });
});
