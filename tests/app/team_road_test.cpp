// The team commands through movane-dispatch, in real git repositories: one worker task from
// its creation to its merge, worker exits, the resolution refusals and the project changes.
#include <gtest/gtest.h>

#include "app/dispatch_env.h"
#include "team/git_fixture.h"

namespace movane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class TeamRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_git_home(env.home.path() / "test-home");
    init_repo(project_dir());
    fs::create_directories(bin());
    fs::create_symlink(std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/fake_agent.py", bin() / "codex");
    env.store_workspace(R"({"projects":[{"id":"p","name":"proj","path":")" + project_dir().string() + R"("}]})");
  }
  fs::path project_dir() const { return env.home.path() / "proj"; }
  fs::path bin() const { return env.home.path() / "bin"; }
  fs::path log() const { return env.home.path() / "fake.log"; }

  void start(const std::string& scenario = "[]") {
    write_file(env.home.path() / "scenario.json", scenario);
    auto vars = env.vars();
    vars["PATH"] = bin().string() + ":" + ::getenv("PATH");
    vars["SHELL"] = "/bin/bash";
    vars["FAKE_AGENT_SCENARIO"] = (env.home.path() / "scenario.json").string();
    vars["FAKE_AGENT_LOG"] = log().string();
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      vars[v] = ::getenv(v);
    app = std::make_unique<DispatchClient>(vars);
    ASSERT_TRUE(app->started()) << app->stderr_text();
  }
  ordered_json board() { return app->call("team_snapshot", {{"projectId", "p"}}).value; }

  // Prepares a Codex worker for the task and opens its terminal; gives the agent.
  ordered_json launch_worker(const std::string& task) {
    auto agent = app->call(
        "team_prepare", {{"input", {{"projectId", "p"}, {"provider", "Codex"}, {"role", "worker"}, {"taskId", task}}}});
    EXPECT_TRUE(agent.ok) << agent.error;
    auto opened = app->call("terminal_open", {{"id", "term-" + task},
                                              {"shell", "auto"},
                                              {"cwd", ""},
                                              {"cols", 80},
                                              {"rows", 24},
                                              {"output", {{"$channel", 5}}},
                                              {"agentId", agent.value["id"]}});
    EXPECT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value["cwd"], agent.value["cwd"]);
    return agent.value;
  }
  ordered_json wait_for_exit() {
    for (int i = 0; i < 1000; ++i) {
      auto m = app->next_channel_message(std::chrono::seconds(30));
      if (!m) break;
      EXPECT_EQ((*m)["channel"], 5);
      if ((*m)["message"]["type"] == "exit") return (*m)["message"];
    }
    ADD_FAILURE() << "no exit event";
    return {};
  }
  // Restarts the app on a changed workspace.json.
  void restart_with(const std::function<void(ordered_json&)>& change) {
    app->finish();
    auto db = ordered_json::parse(read_file(env.data_dir() / "workspace.json"));
    change(db);
    env.store_workspace(db.dump(2));
    start();
  }

  DispatchEnv env;
  std::unique_ptr<DispatchClient> app;
};

TEST_F(TeamRoad, OneWorkerTaskFromCreationToMerge) {
  start(R"([{"read":1},{"env":["MOVANE_MCP_TOKEN"]},
            {"run":["sh","-c","echo work > work.txt && git add work.txt && git commit -qm work"]},{"exit":0}])");
  auto task =
      app->call("team_create_task", {{"projectId", "p"}, {"title", "Do work"}, {"description", "d"}, {"scope", "s"}});
  ASSERT_EQ(task.value, "T-1");
  auto agent = launch_worker("T-1");
  std::string id = agent["id"];
  std::vector<std::string> keys;
  for (auto& [k, v] : agent.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "provider", "model", "role", "status", "taskId", "sessionId",
                                            "terminalId", "cwd", "branch", "code"}));
  EXPECT_EQ(agent["status"], "starting");
  EXPECT_EQ(agent["branch"], "tarvix/task-" + id.substr(0, 8));
  auto running = board();
  EXPECT_EQ(running["agents"][0]["status"], "running");
  EXPECT_EQ(running["agents"][0]["terminalId"], "term-T-1");
  EXPECT_EQ(running["tasks"][0]["status"], "in_progress");
  EXPECT_EQ(app->call("terminal_open", {{"id", "again"},
                                        {"shell", "auto"},
                                        {"cwd", ""},
                                        {"cols", 80},
                                        {"rows", 24},
                                        {"output", {{"$channel", 6}}},
                                        {"agentId", id}})
                .error,
            "Agent already has a terminal");

  ASSERT_TRUE(app->call("terminal_write", {{"id", "term-T-1"}, {"data", "go\r"}}).ok);
  EXPECT_EQ(wait_for_exit().dump(), R"({"type":"exit","code":0})");
  auto exited = board();
  EXPECT_EQ(exited["agents"][0]["status"], "exited");
  EXPECT_EQ(exited["agents"][0]["code"], 0);
  EXPECT_EQ(exited["tasks"][0]["status"], "blocked");
  EXPECT_EQ(exited["events"].back(), "Codex worker exited");
  // The token reached Codex through its environment, never its command line.
  auto token = ordered_json::parse(read_file(log().string() + ".env"))["MOVANE_MCP_TOKEN"];
  ASSERT_TRUE(token.is_string());
  EXPECT_EQ(token.get<std::string>().size(), 32u);
  EXPECT_EQ(read_file(log().string() + ".args").find(token.get<std::string>()), std::string::npos);
  // The worker committed in its own worktree, not in the project.
  EXPECT_FALSE(fs::exists(project_dir() / "work.txt"));
  EXPECT_TRUE(fs::exists(fs::path(agent["cwd"].get<std::string>()) / "work.txt"));

  restart_with([](ordered_json& db) {
    auto& b = db["boards"]["p"];
    b["tasks"][0]["status"] = "review";
    b["requests"].push_back(
        {{"id", "R-1"}, {"action", "request_merge"}, {"taskId", "T-1"}, {"reason", "ready"}, {"status", "pending"}});
  });
  auto diff = app->call("team_diff", {{"projectId", "p"}, {"taskId", "T-1"}});
  ASSERT_TRUE(diff.ok) << diff.error;
  EXPECT_NE(diff.value.get<std::string>().find("+work"), std::string::npos) << diff.value;
  auto revision = board()["revision"].get<int>();
  auto resolved = app->call("team_resolve", {{"projectId", "p"}, {"requestId", "R-1"}, {"approve", true}});
  ASSERT_TRUE(resolved.ok) << resolved.error;
  EXPECT_EQ(resolved.value, nullptr);
  auto done = board();
  EXPECT_EQ(done["revision"], revision + 1);
  EXPECT_EQ(done["tasks"][0]["status"], "done");
  EXPECT_EQ(done["requests"][0]["status"], "approved");
  EXPECT_EQ(done["events"].back(), "Approved: request_merge T-1");
  EXPECT_EQ(read_file(project_dir() / "work.txt"), "work\n");
  std::string parents = sh(project_dir(), "git log -1 --format=%P");
  EXPECT_EQ(std::count(parents.begin(), parents.end(), ' '), 1) << "a merge commit: " << parents;
  EXPECT_EQ(sh(project_dir(), "git log -1 --format=%s"), "Merge branch '" + agent["branch"].get<std::string>() + "'\n");
  EXPECT_EQ(app->call("team_diff", {{"projectId", "p"}, {"taskId", "T-1"}}).value, "");
}

TEST_F(TeamRoad, WorkerExitingWithACodeBlocksItsTask) {
  start(R"([{"exit":7}])");
  app->call("team_create_task", {{"projectId", "p"}, {"title", "t"}, {"description", ""}, {"scope", ""}});
  launch_worker("T-1");
  EXPECT_EQ(wait_for_exit().dump(), R"({"type":"exit","code":7})");
  auto b = board();
  EXPECT_EQ(b["agents"][0]["status"], "exited");
  EXPECT_EQ(b["agents"][0]["code"], 7);
  EXPECT_EQ(b["tasks"][0]["status"], "blocked");
  EXPECT_EQ(b["tasks"][0]["progress"], "Worker exited before reporting completion. Inspect its terminal.");
  EXPECT_EQ(b["events"].back(), "Codex worker exited");
}

TEST_F(TeamRoad, LaunchInputRefusalsAndTheFailureLine) {
  start();
  const std::string prefix = "invalid args `input` for command `team_prepare`: ";
  struct Case {
    ordered_json input;
    std::string error;
  } cases[] = {
      {{{"provider", "Codex"}, {"role", "solo"}}, prefix + "missing field `projectId`"},
      {{{"projectId", "p"}, {"role", "solo"}}, prefix + "missing field `provider`"},
      {{{"projectId", "p"}, {"provider", "Codex"}, {"role", "solo"}, {"prompt", nullptr}},
       prefix + "invalid type: null, expected a string"},
      {{{"projectId", "p"}, {"provider", 5}, {"role", "solo"}},
       prefix + "invalid type: integer `5`, expected a string"},
      {"x", prefix + "invalid type: string \"x\", expected struct LaunchInput"},
      {ordered_json::array({"p", "Codex", nullptr, "solo", nullptr}),
       prefix + "invalid length 5, expected struct LaunchInput with 7 elements"},
      {ordered_json::array({"p", "Codex", nullptr, "solo", nullptr, nullptr, "", 1}),
       prefix + "invalid length 8, expected fewer elements in array"},
      {{{"projectId", "p"}, {"provider", "Codex"}, {"role", "Leader"}}, "Invalid agent role"},
      {{{"projectId", "p"}, {"provider", "Codex"}, {"role", "worker"}, {"taskId", "T-1"}},
       "Choose a task before starting a worker"},
  };
  for (const auto& c : cases) EXPECT_EQ(app->call("team_prepare", {{"input", c.input}}).error, c.error) << c.input;
  auto b = board();
  EXPECT_EQ(b["revision"], 2) << "only the two launches that ran left a line";
  EXPECT_EQ(b["events"], ordered_json::array({"Leader launch failed: Invalid agent role",
                                              "worker launch failed: Choose a task before starting a worker"}));
  auto solo =
      app->call("team_prepare", {{"input", ordered_json::array({"p", "Codex", nullptr, "solo", nullptr, "s"})}});
  ASSERT_TRUE(solo.ok) << solo.error;
  EXPECT_EQ(solo.value["cwd"], project_dir().string());
  EXPECT_EQ(solo.value["sessionId"], "s");
  EXPECT_EQ(board()["events"].back(), "Codex solo prepared");
}

TEST_F(TeamRoad, ResolutionRefusalsInOrder) {
  fs::path d = project_dir();
  fs::path wts = env.home.path() / "wts";
  // Worktrees of stopped workers: a dirty one, a clean one, and one whose branch conflicts.
  sh(d, "git worktree add -q -b w4 '" + (wts / "w4").string() + "' && echo dirty > '" + (wts / "w4").string() +
            "/new.txt'");
  sh(d, "git worktree add -q -b w5 '" + (wts / "w5").string() + "'");
  sh(d, "git worktree add -q -b w6 '" + (wts / "w6").string() + "' && cd '" + (wts / "w6").string() +
            "' && echo theirs > tracked.txt && git commit -qam theirs");
  sh(d, "echo ours > tracked.txt && git commit -qam ours");
  auto agent = [](std::string id, std::string status, fs::path cwd, std::optional<std::string> branch) {
    ordered_json a = {{"id", id},         {"provider", "Codex"}, {"model", ""},
                      {"role", "worker"}, {"status", status},    {"cwd", cwd.string()}};
    if (branch) a["branch"] = *branch;
    return a;
  };
  auto task = [](std::string id, std::string status, std::optional<std::string> agent_id) {
    ordered_json t = {
        {"id", id},         {"title", id},    {"description", ""}, {"scope", ""}, {"dependsOn", ordered_json::array()},
        {"status", status}, {"progress", ""}, {"summary", ""}};
    if (agent_id) t["agentId"] = *agent_id;
    return t;
  };
  auto request = [](std::string id, std::string action, std::string task_id, std::string status = "pending") {
    return ordered_json{{"id", id}, {"action", action}, {"taskId", task_id}, {"reason", ""}, {"status", status}};
  };
  ordered_json b = {
      {"revision", 0},
      {"goal", ""},
      {"tasks",
       {task("T-1", "in_progress", "a1"), task("T-2", "review", std::nullopt), task("T-3", "review", "a3"),
        task("T-4", "review", "a4"), task("T-5", "review", "a5"), task("T-6", "review", "a6"),
        task("T-7", "review", "a7")}},
      {"agents",
       {agent("a1", "exited", wts / "w5", "w5"), agent("a3", "interrupted", wts / "w5", "w5"),
        agent("a4", "exited", wts / "w4", "w4"), agent("a5", "interrupted", wts / "w5", std::nullopt),
        agent("a6", "exited", wts / "w6", "w6"), agent("a7", "interrupted", wts / "w5", "w5")}},
      {"requests",
       {request("R-0", "request_merge", "T-7", "approved"), request("R-1", "request_merge", "T-1"),
        request("R-2", "request_merge", "T-2"), request("R-3", "request_merge", "T-3"),
        request("R-4", "request_merge", "T-4"), request("R-5", "request_merge", "T-5"),
        request("R-6", "request_merge", "T-6"), request("R-W", "request_worker", "T-1")}},
      {"events", ordered_json::array()},
  };
  env.store_workspace(R"({"projects":[{"id":"p","name":"proj","path":")" + d.string() + R"("}],"boards":{"p":)" +
                      b.dump() + "}}");
  start();
  auto resolve = [&](const std::string& id, bool approve = true) {
    return app->call("team_resolve", {{"projectId", "p"}, {"requestId", id}, {"approve", approve}});
  };
  EXPECT_EQ(app->call("team_auto_resolve", {{"projectId", "p"}, {"requestId", "R-1"}}).error,
            "YOLO is disabled for this project.");
  EXPECT_EQ(app->call("team_resolve", {{"projectId", "x"}, {"requestId", "R-1"}, {"approve", true}}).error,
            "Project not found. Open its folder again.");
  EXPECT_EQ(resolve("R-0").error, "Request is no longer pending");
  EXPECT_EQ(resolve("R-9").error, "Request is no longer pending");
  EXPECT_EQ(resolve("R-1").error, "Task must be ready for review");
  EXPECT_EQ(resolve("R-2").error, "Worker not found");
  // (A running worker is refused in the team tests: a restart turns every live agent "interrupted".)
  EXPECT_EQ(resolve("R-4").error, "Worker has uncommitted changes. Commit and review them before merging.");
  write_file(d / "untracked.txt", "u");
  EXPECT_EQ(resolve("R-5").error, "Commit or stash project changes before merging.");
  fs::remove(d / "untracked.txt");
  EXPECT_EQ(resolve("R-5").error, "Worker branch is missing");
  auto before = board();
  EXPECT_EQ(before["events"], ordered_json::array()) << "refusals change nothing";

  auto conflict = resolve("R-6");
  EXPECT_NE(conflict.error.find("CONFLICT (content): Merge conflict in tracked.txt"), std::string::npos)
      << conflict.error;
  EXPECT_NE(conflict.error.find("Automatic merge failed"), std::string::npos) << conflict.error;
  auto after = board();
  EXPECT_EQ(after["revision"], before["revision"]);
  EXPECT_EQ(after["requests"][6]["status"], "pending");
  EXPECT_EQ(after["tasks"][5]["status"], "review");
  EXPECT_TRUE(fs::exists(d / ".git" / "MERGE_HEAD")) << "the merge is left for the user to finish";

  // Rejecting touches no git; approving a worker request only records it.
  ASSERT_TRUE(resolve("R-3", false).ok);
  ASSERT_TRUE(resolve("R-W").ok);
  auto end = board();
  EXPECT_EQ(end["requests"][3]["status"], "rejected");
  EXPECT_EQ(end["tasks"][2]["status"], "review");
  EXPECT_EQ(end["requests"][7]["status"], "approved");
  EXPECT_EQ(end["events"], ordered_json::array({"Rejected: request_merge T-3", "Approved: request_worker T-1"}));
  EXPECT_EQ(end["revision"], before["revision"].get<int>() + 2);
  ASSERT_TRUE(app->call("team_yolo", {{"projectId", "p"}, {"enabled", true}}).ok);
  EXPECT_EQ(app->call("team_auto_resolve", {{"projectId", "p"}, {"requestId", "R-W"}}).error,
            "Request is no longer pending");
}

TEST_F(TeamRoad, ProjectChangesListRenamesAndDetachedHead) {
  fs::path d = project_dir();
  sh(d, "echo b > b.txt && echo a > a.txt && git add . && git commit -qm two");
  sh(d, "git mv a.txt r.txt && echo more >> r.txt && echo bb >> b.txt && echo u > u.txt");
  start();
  auto changes = app->call("project_changes", {{"projectId", "p"}});
  ASSERT_TRUE(changes.ok) << changes.error;
  EXPECT_EQ(changes.value.dump(),
            R"({"branch":"main","files":[{"path":"b.txt","status":" M"},{"path":"r.txt","status":"RM"},)"
            R"({"path":"u.txt","status":"??"}]})");
  sh(d, "git checkout -q --detach");
  EXPECT_EQ(app->call("project_changes", {{"projectId", "p"}}).value["branch"], "Detached HEAD");
  sh(d, "git stash -qu");
  EXPECT_EQ(app->call("project_changes", {{"projectId", "p"}}).value.dump(),
            R"({"branch":"Detached HEAD","files":[]})");
  fs::remove_all(d / ".git");
  EXPECT_NE(app->call("project_changes", {{"projectId", "p"}}).error.find("not a git repository"), std::string::npos);
  EXPECT_EQ(app->call("team_diff", {{"projectId", "p"}, {"taskId", "T-1"}}).error, "No worker for this task");
}

}  // namespace
}  // namespace movane::testing
