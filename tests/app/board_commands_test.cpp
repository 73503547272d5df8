/*
 * Drives the team board commands through a running dispatcher and checks the answers, the event
 * lines and the stored workspace. The fixture stores a workspace before it starts the client, so
 * each test begins with the same two projects and an untouched board. One test sends calls that
 * must be refused and compares the file byte for byte afterwards. The other makes accepted changes
 * in a fixed order, because the revision and the event list depend on that order.
 */
#include <gtest/gtest.h>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

using nlohmann::ordered_json;

// Members are destroyed in reverse order, so app, declared after env, goes before the home folder
// it runs in.
class BoardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env.store_workspace(stored);
    app = std::make_unique<DispatchClient>(env.vars());
    ASSERT_TRUE(app->started()) << app->stderr_text();
  }
  ordered_json board() { return app->call("team_snapshot", {{"projectId", "p"}}).value; }
  // "p" is in the sidebar and "r" has been removed, so "r" shows that a removed project is refused
  // like an unknown one.
  const std::string stored = R"({"projects":[{"id":"p","name":"a","path":"/a"}],
      "removed_projects":[{"id":"r","name":"b","path":"/b"}]})";
  DispatchEnv env;
  std::unique_ptr<DispatchClient> app;
};

TEST_F(BoardCommands, RefusalsChangeNothing) {
  const std::string title_rule = "Enter a task title (up to 200 characters), brief and scope.";
  // Lengths in the rows are one above the limit: 16001 for goal and description, 201 for a title,
  // 4001 for a scope. Provider names match by case, so "codex" fails where "Codex" passes. The
  // blank message to "nobody" gets the message error, which shows that the text is checked before
  // the worker is looked up.
  struct Case {
    const char* cmd;
    ordered_json args;
    std::string error;
  } cases[] = {
      {"team_settings",
       {{"projectId", "p"}, {"leaderProvider", "codex"}, {"workerProvider", "Codex"}},
       "Unsupported coding agent"},
      {"team_settings",
       {{"projectId", "p"}, {"leaderProvider", "Codex"}, {"workerProvider", "Gemini"}},
       "Unsupported coding agent"},
      {"team_settings",
       {{"projectId", "r"}, {"leaderProvider", "Codex"}, {"workerProvider", "Kiro"}},
       "Project not found"},
      {"team_models",
       {{"projectId", "p"}, {"leaderModel", "-bad"}, {"workerModel", ""}},
       "Enter a model ID up to 160 characters using letters, numbers, hyphens, dots, underscores, slashes, colons or "
       "brackets."},
      {"team_models",
       {{"projectId", "p"}, {"leaderModel", "ok"}, {"workerModel", "has space"}},
       "Enter a model ID up to 160 characters using letters, numbers, hyphens, dots, underscores, slashes, colons or "
       "brackets."},
      {"team_goal", {{"projectId", "p"}, {"goal", std::string(16001, 'g')}}, "Goal is too long"},
      {"team_goal", {{"projectId", "zz"}, {"goal", "g"}}, "Project not found"},
      {"team_create_task", {{"projectId", "p"}, {"title", "   "}, {"description", ""}, {"scope", ""}}, title_rule},
      {"team_create_task",
       {{"projectId", "p"}, {"title", std::string(201, 't')}, {"description", ""}, {"scope", ""}},
       title_rule},
      {"team_create_task",
       {{"projectId", "p"}, {"title", "t"}, {"description", std::string(16001, 'd')}, {"scope", ""}},
       title_rule},
      {"team_create_task",
       {{"projectId", "p"}, {"title", "t"}, {"description", ""}, {"scope", std::string(4001, 's')}},
       title_rule},
      {"team_message",
       {{"projectId", "p"}, {"agentId", "nobody"}, {"message", "hi"}},
       "Worker is not running in this project"},
      {"team_message",
       {{"projectId", "p"}, {"agentId", "nobody"}, {"message", " \n "}},
       "message is required (maximum 16000 characters)"},
      {"team_message",
       {{"projectId", "r"}, {"agentId", "x"}, {"message", "hi"}},
       "Project not found. Open its folder again."},
      {"team_clear_activity", {{"projectId", "r"}}, "Project not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(app->call(c.cmd, c.args).error, c.error) << c.cmd << " " << c.args.dump();
  // Ends the run before the file is read, so a save made on the way out would be seen too.
  app->finish();
  EXPECT_EQ(read_file(env.data_dir() / "workspace.json"), stored) << "a refusal saves nothing";
}

TEST_F(BoardCommands, ChangesLogTheirLines) {
  // The spaces around " gpt-5 " are gone in the settings checked below. The worker model "o3" is
  // gone there as well, because the next call moves the worker from Codex to Kiro; the leader
  // stays on Codex and keeps its model. The models must therefore be set first.
  ASSERT_TRUE(app->call("team_models", {{"projectId", "p"}, {"leaderModel", " gpt-5 "}, {"workerModel", "o3"}}).ok);
  ASSERT_TRUE(
      app->call("team_settings", {{"projectId", "p"}, {"leaderProvider", "Codex"}, {"workerProvider", "Kiro"}}).ok);
  ASSERT_TRUE(app->call("team_yolo", {{"projectId", "p"}, {"enabled", true}}).ok);
  ASSERT_TRUE(app->call("team_yolo", {{"projectId", "p"}, {"enabled", false}}).ok);
  ASSERT_TRUE(app->call("team_goal", {{"projectId", "p"}, {"goal", std::string(16000, 'g')}}).ok);
  // Two spaces and 198 letters make exactly 200, the longest title accepted; description and scope
  // are at their limits as well.
  auto t1 = app->call("team_create_task", {{"projectId", "p"},
                                           {"title", std::string("  ") + std::string(198, 't')},
                                           {"description", std::string(16000, 'd')},
                                           {"scope", std::string(4000, 's')}});
  ASSERT_TRUE(t1.ok) << t1.error;
  EXPECT_EQ(t1.value, "T-1");
  auto t2 =
      app->call("team_create_task", {{"projectId", "p"}, {"title", "second"}, {"description", "d"}, {"scope", "s"}});
  EXPECT_EQ(t2.value, "T-2");
  auto b = board();
  EXPECT_EQ(
      b["settings"].dump(),
      R"({"leaderProvider":"Codex","workerProvider":"Kiro","leaderModel":"gpt-5","workerModel":"","yolo":false})");
  // One step for each accepted change: models, providers, YOLO on, YOLO off, goal and two tasks
  // make 7.
  EXPECT_EQ(b["revision"], 7);
  EXPECT_EQ(b["events"], ordered_json::parse(R"(["Team models updated","Team providers updated",
    "YOLO enabled by you. New agents skip permission prompts.","YOLO disabled by you. New agents use permission prompts.",
    "Project goal updated","You created T-1","You created T-2"])"));
  EXPECT_EQ(b["tasks"][0]["title"].get<std::string>().substr(0, 3), "  t") << "titles are stored untrimmed";
  EXPECT_EQ(
      b["tasks"][1].dump(),
      R"({"id":"T-2","title":"second","description":"d","scope":"s","dependsOn":[],"status":"todo","progress":"","summary":"","agentId":null})");
  // An empty goal is accepted and clears the old one, while a blank title is refused.
  ASSERT_TRUE(app->call("team_goal", {{"projectId", "p"}, {"goal", ""}}).ok);
  ASSERT_TRUE(app->call("team_clear_activity", {{"projectId", "p"}}).ok);
  b = board();
  // Clearing the goal and clearing the activity add one each to 7. The events end up empty, so the
  // clearing leaves no line of its own.
  EXPECT_EQ(b["revision"], 9);
  EXPECT_TRUE(b["events"].empty());
  EXPECT_EQ(b["goal"], "");
}

}  // namespace
}  // namespace movane::testing
