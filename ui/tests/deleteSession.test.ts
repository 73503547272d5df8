import { describe, expect, it } from "vitest";
import { emptyBoard } from "../src/rules/team";
import type { Agent } from "../src/shell";
import { installFakeBackend, Refusal } from "./fake";
import { createLayoutStore } from "../src/stores/layoutStore";
import { createPreferencesStore } from "../src/stores/preferencesStore";
import { createTeamStore } from "../src/stores/teamStore";
import { createTerminalStore } from "../src/stores/terminalStore";
import { stopEach } from "../src/views/workspace/sessionsState";
import { fakeEmulators } from "./terminalFakes";

function agent(id: string): Agent {
  return { id, provider: "Codex", model: "", role: "solo", status: "running", taskId: null, sessionId: "s1", terminalId: null, cwd: "/", branch: null, code: null };
}

// The real team store, whose every stop clears the error of the one before.
function teamRefusing(refused: Record<string, string>) {
  installFakeBackend()
    .answer("team_snapshot", emptyBoard())
    .answer("terminal_shells", [])
    .on("team_stop", (a) => {
      const sentence = refused[a.agentId as string];
      if (sentence) throw new Refusal(sentence);
      return null;
    });
  const preferences = createPreferencesStore();
  const terminals = createTerminalStore({ preferences, createEmulator: fakeEmulators().create });
  return createTeamStore({ terminals, layout: createLayoutStore({ preferences }), updateStatus: () => "idle" });
}

describe("stopping a deleted session's agents", () => {
  const cases: [string, string[], Record<string, string>, string][] = [
    ["all stop", ["a", "b"], {}, ""],
    ["the first fails, the second stops", ["a", "b"], { a: "a keeps running" }, "a keeps running"],
    ["both fail", ["a", "b"], { a: "a keeps running", b: "b keeps running" }, "a keeps running"],
    ["only the last fails", ["a", "b", "c"], { c: "c keeps running" }, "c keeps running"],
  ];
  it.each(cases)("%s", async (_name, ids, refused, want) => {
    const team = teamRefusing(refused);
    const stopped: string[] = [];
    const failure = await stopEach(
      ids.map(agent),
      async (a) => {
        stopped.push(a.id);
        await team.getState().stop("p1", a);
      },
      () => team.getState().error,
    );
    expect(failure).toBe(want);
    expect(stopped).toEqual(ids);
  });
});
