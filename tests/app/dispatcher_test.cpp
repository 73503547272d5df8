/*
 * Checks how the dispatcher turns a command name and JSON arguments into a call, and how a few
 * commands answer once they run. The first tests cover refused arguments and unknown names, with
 * the error texts compared in full. The later ones store a workspace before starting the client,
 * then compare answers and the saved file. Each test has a home folder and a process of its own,
 * so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

using nlohmann::ordered_json;

// args is JSON text that is parsed just before the call, so a row can show exactly what is sent.
struct RefusalCase {
  const char* cmd;
  const char* args;
  const char* error;
};

// No workspace is stored, so project "p" does not exist. Getting the argument error and not
// "Project not found" shows that arguments are checked before the command looks anything up.
TEST(Dispatcher, RefusesArgumentsBeforeRunning) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // With several keys missing only one is named: "{}" for team_goal reports projectId and not
  // goal. A number of the right kind but out of range is an invalid value, as 70000 is above
  // 65535, the largest u16, and -1 is below 0. A number of the wrong kind, such as 1.5, is an
  // invalid type.
  const RefusalCase cases[] = {
      {"team_goal", "{}",
       "invalid args `projectId` for command `team_goal`: command team_goal missing required key projectId"},
      {"team_goal", R"({"projectId":"p"})",
       "invalid args `goal` for command `team_goal`: command team_goal missing required key goal"},
      {"team_goal", R"({"projectId":null,"goal":"g"})",
       "invalid args `projectId` for command `team_goal`: invalid type: null, expected a string"},
      {"terminal_resize", R"({"id":"t","cols":70000,"rows":10})",
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16"},
      {"terminal_resize", R"({"id":"t","cols":-1,"rows":10})",
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `-1`, expected u16"},
      {"terminal_resize", R"({"id":"t","cols":1.5,"rows":10})",
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `1.5`, expected u16"},
      {"kiro_usage", R"({"force":"yes"})",
       "invalid args `force` for command `kiro_usage`: invalid type: string \"yes\", expected a boolean"},
      {"kiro_usage", R"({"force":1})",
       "invalid args `force` for command `kiro_usage`: invalid type: integer `1`, expected a boolean"},
      {"team_yolo", R"({"projectId":"p","enabled":"true"})",
       "invalid args `enabled` for command `team_yolo`: invalid type: string \"true\", expected a boolean"},
      {"project_read_source", R"({"projectId":"p","path":"a","startLine":-3})",
       "invalid args `startLine` for command `project_read_source`: invalid value: integer `-3`, expected usize"},
      {"terminal_open", R"({"id":"t","shell":"bash","cwd":"","cols":80,"rows":24,"output":5})",
       "invalid args `output` for command `terminal_open`: invalid type: integer `5`, expected a channel reference"},
      {"team_snapshot", "{}",
       "invalid args `projectId` for command `team_snapshot`: command team_snapshot missing required key projectId"},
  };
  for (const auto& c : cases) {
    auto a = app.call(c.cmd, ordered_json::parse(c.args));
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a.error, c.error) << c.cmd << " " << c.args;
  }
  // Optional arguments absent or null read as none and the command runs.
  for (const char* args : {"{}", R"({"force":null})"}) {
    auto a = app.call("kiro_usage", ordered_json::parse(args));
    // Only the argument error is ruled out, since the command may still fail for reasons of its
    // own.
    EXPECT_EQ(a.error.find("invalid args"), std::string::npos) << a.error;
  }
}

// The names differ from a real command by case, by a space at either end or by a missing last
// letter. The error repeats the name as sent, spaces included, so no trimming takes place.
TEST(Dispatcher, NamesMatchByteForByte) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  for (const char* name : {"Team_snapshot", " team_snapshot", "team_snapshot ", "team_snapsho", "nope"}) {
    auto a = app.call(name, ordered_json::object());
    EXPECT_EQ(a.error, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, TeamSnapshotAnswersDefaultBoardWithoutStoringIt) {
  DispatchEnv env;
  // "p1" has no stored board, so the answer below is made from defaults. The text is kept to
  // compare byte for byte at the end, where even saving the same data in another layout would
  // show.
  const std::string stored = R"({"projects":[{"id":"p1","name":"demo","path":"/tmp"}],
    "removed_projects":[{"id":"p2","name":"old","path":"/old"}]})";
  env.store_workspace(stored);
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  auto a = app.call("team_snapshot", {{"projectId", "p1"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(
      a.value.dump(),
      R"({"settings":{"leaderProvider":"Codex","workerProvider":"Codex","leaderModel":"","workerModel":"","yolo":false},"revision":0,"goal":"","tasks":[],"agents":[],"requests":[],"events":[]})");
  // A removed project is refused here although its entry is still in the file.
  EXPECT_EQ(app.call("team_snapshot", {{"projectId", "p2"}}).error, "Project not found. Open its folder again.");
  app.finish();
  EXPECT_EQ(read_file(env.data_dir() / "workspace.json"), stored) << "a read saves nothing";
}

// "p1" has a chat but no board, "p3" has a board with an exited leader but no chat, and "p2" is
// removed. Together they cover a reset with something to remove, one with nothing to remove, and a
// refusal.
TEST(LeaderChat, ResetAndSnapshot) {
  DispatchEnv env;
  env.store_workspace(R"({"projects":[{"id":"p1","name":"a","path":"/a"},{"id":"p3","name":"c","path":"/c"}],
    "removed_projects":[{"id":"p2","name":"b","path":"/b"}],
    "boards":{"p3":{"goal":"","tasks":[],"agents":[{"id":"L","provider":"Codex","role":"leader","status":"exited","cwd":"/c"}],"requests":[],"events":[]}},
    "leader_chats":{"p1":[{"id":"m1","role":"user","text":"hi","provider":"Codex"}]}})");
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  auto snap = app.call("leader_chat_snapshot", {{"projectId", "p1"}});
  ASSERT_TRUE(snap.ok) << snap.error;
  EXPECT_EQ(snap.value.dump(), R"({"items":[{"id":"m1","role":"user","text":"hi","provider":"Codex"}],"busy":false})");
  EXPECT_EQ(app.call("leader_chat_snapshot", {{"projectId", "p2"}}).error, "Project not found. Open its folder again.");
  // The reset refuses with the short text, while the snapshot above uses the longer one that asks
  // to open the folder again.
  EXPECT_EQ(app.call("leader_chat_reset", {{"projectId", "p2"}}).error, "Project not found");
  auto reset = app.call("leader_chat_reset", {{"projectId", "p1"}});
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_TRUE(reset.value.is_null());
  // The project still answers after the reset, with an empty list and not an error.
  EXPECT_EQ(app.call("leader_chat_snapshot", {{"projectId", "p1"}}).value.dump(), R"({"items":[],"busy":false})");
  // A reset with nothing to remove still saves.
  EXPECT_TRUE(app.call("leader_chat_reset", {{"projectId", "p3"}}).ok);
  // The run is ended before the file is read, so the check covers what was finally saved and not
  // just what the app held in memory.
  app.finish();
  auto saved = read_file(env.data_dir() / "workspace.json");
  EXPECT_EQ(saved.find("\"m1\""), std::string::npos);
}

}  // namespace
}  // namespace movane::testing
