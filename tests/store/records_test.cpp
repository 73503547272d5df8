/*
 * Pins down the text form of the workspace database in both directions. The reader tests feed JSON
 * to deserialize_database and compare either the whole error message, position included, or the
 * fields of the result, defaults among them. The writer tests compare the exact bytes of
 * serialize_database, so a changed key order, indent or escape fails them. One test joins the two
 * by saving what it read and reading it again. Board's separate compact form is checked last.
 */
#include "store/records.h"

#include <gtest/gtest.h>

namespace movane::store {
namespace {

// One text the reader must refuse; name only labels the failure output, and error is the complete
// message, not a part of it.
struct ReadCase {
  const char* name;
  std::string text;
  std::string error;
};

// Every fault names what was wrong and where; columns count bytes after the last line break.
TEST(WorkspaceReader, Diagnostics) {
  // Ends right after the code key, 142 bytes in, so a case adds the number and the closing
  // brackets. The reported column is the number's last byte: 142 + 2 = 144 for -1, and 142 + 10 =
  // 152 for 4294967296.
  const std::string agent_head =
      R"({"projects":[],"boards":{"p":{"goal":"","tasks":[],"agents":[{"id":"a","provider":"Codex","role":"worker","status":"exited","cwd":"/x","code":)";
  // Two positions are easy to misjudge. A repeated key is reported where it ends, at column 27,
  // but when a space follows it the column takes in that space: the key ends at 28 and the error
  // says 29. An empty array for a board complains of length 2, not 0, because settings and
  // revision have defaults and goal, the third element, is the first one that must be there.
  const ReadCase cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"no projects", "{}", "missing field `projects` at line 1 column 2"},
      {"projects wrong type", R"({"projects":5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 13"},
      {"database as string", R"("x")", "invalid type: string \"x\", expected struct Database at line 1 column 3"},
      {"duplicate id", R"({"projects":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 27"},
      {"duplicate with space", R"({"projects":[{"id":"a", "id" :"a"}]})", "duplicate field `id` at line 1 column 29"},
      {"project as short array", R"({"projects":[["a","b"]]})",
       "invalid length 2, expected struct Project with 3 elements at line 1 column 22"},
      {"project too long array", R"({"projects":[["a","b","c","d"]]})", "trailing characters at line 1 column 27"},
      {"note without updatedAt", R"({"projects":[],"memories":{"p":[{"key":"k","content":"c","author":"you"}]}})",
       "missing field `updatedAt` at line 1 column 72"},
      {"note updatedAt negative",
       R"({"projects":[],"memories":{"p":[{"key":"k","content":"c","updatedAt":-1,"author":"you"}]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 71"},
      {"board empty array", R"({"projects":[],"boards":{"p":[]}})",
       "invalid length 2, expected struct Board with 7 elements at line 1 column 31"},
      {"settings lacks workerProvider", R"({"projects":[],"boards":{"p":{"settings":{"leaderProvider":"Codex"}}}})",
       "missing field `workerProvider` at line 1 column 67"},
      {"revision negative", R"({"projects":[],"boards":{"p":{"revision":-1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 43"},
      {"revision string", R"({"projects":[],"boards":{"p":{"revision":"1"}}})",
       "invalid type: string \"1\", expected u64 at line 1 column 44"},
      {"task lacks title and status", R"({"projects":[],"boards":{"p":{"goal":"","tasks":[{"id":"T-1"}]}}})",
       "missing field `title` at line 1 column 61"},
      {"agent code -1", agent_head + "-1}]}}}", "invalid value: integer `-1`, expected u32 at line 1 column 144"},
      {"agent code 2^32", agent_head + "4294967296}]}}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 152"},
      {"goal null", R"({"projects":[],"boards":{"p":{"goal":null}}})",
       "invalid type: null, expected a string at line 1 column 41"},
      {"multi-line position", "{\n  \"projects\": 1\n}",
       "invalid type: integer `1`, expected a sequence at line 2 column 15"},
      {"trailing text", R"({"projects":[]} x)", "trailing characters at line 1 column 17"},
      {"NUL in a project path", R"({"projects":[{"id":"a","name":"n","path":"/x\u0000/y"}]})",
       "invalid value: string \"/x\\0/y\", expected text without NUL bytes at line 1 column 53"},
      {"NUL in a project id", R"({"projects":[{"id":"a\u0000","name":"n","path":"/x"}]})",
       "invalid value: string \"a\\0\", expected text without NUL bytes at line 1 column 28"},
      {"NUL in an agent folder",
       R"({"projects":[],"boards":{"p":{"goal":"","tasks":[],"agents":[{"id":"a","provider":"Codex","role":"worker","status":"exited","cwd":"/x\u0000"}]}}})",
       "invalid value: string \"/x\\0\", expected text without NUL bytes at line 1 column 140"},
  };
  for (const auto& c : cases) {
    auto db = deserialize_database(c.text);
    // Leaves the whole test at the first text that is wrongly accepted, as there is no error to
    // compare then; a wrong message only fails its own case.
    ASSERT_FALSE(db.ok()) << c.name;
    EXPECT_EQ(db.error(), c.error) << c.name;
  }
}

TEST(WorkspaceReader, DefaultsOptionalsAndUnknownKeys) {
  // Board "1" leaves out settings and revision, and its two tasks give agentId once as null and
  // once not at all. Board "2" gives its settings as an array of two, which is accepted although a
  // project given as a short array is refused. The large numbers are the highest that fit: 2^64 -
  // 1 for updatedAt and revision, 2^32 - 1 for an exit code.
  auto db = deserialize_database(R"( {"projects":[{"id":"1","name":"n","path":"/p","extra":{"x":[1]}}],
    "memories":{"1":[{"key":"a","content":"x","updatedAt":1,"author":"you"}],
                "1":[{"key":"b","content":"y","updatedAt":18446744073709551615,"author":"leader"}]},
    "boards":{"1":{"goal":"g","tasks":[{"id":"T-1","title":"t","description":"","scope":"","dependsOn":["T-0"],
        "status":"weird","progress":"","summary":"","agentId":null},
        {"id":"T-2","title":"t","description":"","scope":"","dependsOn":[],"status":"todo","progress":"","summary":""}],
      "agents":[{"id":"a","provider":"Codex","role":"worker","status":"exited","cwd":"/w","code":4294967295}],
      "requests":[],"events":[]},
      "2":{"settings":["Kiro","Claude Code"],"revision":18446744073709551615,"goal":"","tasks":[],"agents":[],"requests":[],"events":[]}}} )");
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db->projects.size(), 1u);
  EXPECT_EQ(db->memories.at("1").at(0).key, "b");  // a repeated map key keeps the later value
  EXPECT_EQ(db->memories.at("1").at(0).updated_at, 18446744073709551615ull);
  const Board& b1 = db->boards.at("1");
  EXPECT_EQ(b1.settings, TeamSettings{});
  EXPECT_EQ(b1.revision, 0u);
  // Null and a missing key both read as no agent.
  EXPECT_FALSE(b1.tasks[0].agent_id);
  EXPECT_FALSE(b1.tasks[1].agent_id);
  // The reader takes any status text and keeps it as it is; it does not check it against a list.
  EXPECT_EQ(b1.tasks[0].status, "weird");
  EXPECT_EQ(b1.agents[0].model, "");
  EXPECT_EQ(b1.agents[0].code, 4294967295u);
  const Board& b2 = db->boards.at("2");
  EXPECT_EQ(b2.settings.leader_provider, "Kiro");
  EXPECT_EQ(b2.settings.worker_provider, "Claude Code");
  // The array stopped after the two providers, so the rest of the settings took their defaults.
  EXPECT_FALSE(b2.settings.yolo);
  EXPECT_EQ(b2.revision, 18446744073709551615ull);
  // Reading back what we write gives the same Database, without the unknown member.
  std::string saved = serialize_database(*db);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  auto again = deserialize_database(saved);
  ASSERT_TRUE(again.ok()) << again.error();
  // Compares every field that Database's equality covers, so a value written under a key the
  // reader does not know would show up here.
  EXPECT_EQ(*again, *db);
}

// All five top-level keys are written even when empty, though the reader insists only on projects.
// Empty lists and maps stay on one line, and no line break follows the last brace.
TEST(WorkspaceWriter, EmptyDatabaseIsSevenLines) {
  EXPECT_EQ(serialize_database(Database{}),
            "{\n  \"projects\": [],\n  \"memories\": {},\n  \"removed_projects\": [],\n  \"boards\": {},\n"
            "  \"leader_chats\": {}\n}");
}

TEST(WorkspaceWriter, ExactPrettyBytes) {
  Database db;
  db.projects.push_back({"id1", "demo", "/home/u/demo"});
  // Holds one of each kind of character to write: a quote, a backslash and a tab, which are
  // escaped, and a two-byte UTF-8 letter, which goes out unchanged.
  db.memories["id1"].push_back({"k", "say \"hi\"\\\t\xC3\xA9", 5, "you"});
  Board b;
  b.revision = 2;
  // The values follow the order of Task's fields, which is also the order of the keys in the
  // expected text; the empty braces are the dependency list.
  b.tasks.push_back({"T-1", "t", "d", "s", {}, "todo", "", "", std::nullopt});
  // Model, session and terminal are left unset on purpose: the expected text has an empty string
  // for the first and null for the other two, so no key is dropped.
  Agent a;
  a.id = "a1";
  a.provider = "Codex";
  a.role = "worker";
  a.status = "exited";
  a.task_id = "T-1";
  a.cwd = "/w";
  a.branch = "tarvix/task-a1";
  a.code = 3;
  b.agents.push_back(a);
  b.events = {"You created T-1"};
  db.boards["id1"] = b;
  db.leader_chats["id1"].push_back({"m1", "user", "hello", "Codex"});
  // The raw string is interrupted around the UTF-8 letter because escapes such as \xC3 have no
  // meaning inside one.
  const char* expected = R"({
  "projects": [
    {
      "id": "id1",
      "name": "demo",
      "path": "/home/u/demo"
    }
  ],
  "memories": {
    "id1": [
      {
        "key": "k",
        "content": "say \"hi\"\\\t)"
                         "\xC3\xA9"
                         R"(",
        "updatedAt": 5,
        "author": "you"
      }
    ]
  },
  "removed_projects": [],
  "boards": {
    "id1": {
      "settings": {
        "leaderProvider": "Codex",
        "workerProvider": "Codex",
        "leaderModel": "",
        "workerModel": "",
        "yolo": false
      },
      "revision": 2,
      "goal": "",
      "tasks": [
        {
          "id": "T-1",
          "title": "t",
          "description": "d",
          "scope": "s",
          "dependsOn": [],
          "status": "todo",
          "progress": "",
          "summary": "",
          "agentId": null
        }
      ],
      "agents": [
        {
          "id": "a1",
          "provider": "Codex",
          "model": "",
          "role": "worker",
          "status": "exited",
          "taskId": "T-1",
          "sessionId": null,
          "terminalId": null,
          "cwd": "/w",
          "branch": "tarvix/task-a1",
          "code": 3
        }
      ],
      "requests": [],
      "events": [
        "You created T-1"
      ]
    }
  },
  "leader_chats": {
    "id1": [
      {
        "id": "m1",
        "role": "user",
        "text": "hello",
        "provider": "Codex"
      }
    ]
  }
})";
  EXPECT_EQ(serialize_database(db), expected);
}

TEST(BoardForms, DefaultBoardCompact) {
  // Same keys in the same order as a board in the file, but without any white space, and with
  // every default written out.
  EXPECT_EQ(
      board_to_compact(Board{}),
      R"({"settings":{"leaderProvider":"Codex","workerProvider":"Codex","leaderModel":"","workerModel":"","yolo":false},"revision":0,"goal":"","tasks":[],"agents":[],"requests":[],"events":[]})");
}

}  // namespace
}  // namespace movane::store
