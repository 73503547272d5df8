// The road of one worker task through the agents' endpoint of a running movane-dispatch: the
// leader plans and asks, the worker reports and completes, the user approves and the branch merges.
#include <gtest/gtest.h>

#include "lib/dispatch_env.h"
#include "team/git_fixture.h"
#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class EndpointRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_git_home(env.home.path() / "test-home");
    init_repo(project());
    env.store_workspace(R"({"projects":[{"id":"p","name":"proj","path":")" + project().string() + R"("}]})");
    // The launches look the program up; nothing runs it here, the test speaks for the agents.
    fs::create_directories(env.home.path() / "bin");
    fs::create_symlink(std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/fake_agent.py", env.home.path() / "bin/claude");
    auto vars = env.vars();
    vars["PATH"] = (env.home.path() / "bin").string() + ":" + ::getenv("PATH");
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      vars[v] = ::getenv(v);
    app = std::make_unique<DispatchClient>(vars);
    ASSERT_TRUE(app->started()) << app->stderr_text();
    port = static_cast<std::uint16_t>(app->ready()["port"].get<int>());
  }
  fs::path project() const { return env.home.path() / "proj"; }

  // Prepares an agent and gives its id and the endpoint path with its token, from its mcp.json.
  std::pair<std::string, std::string> prepare(const ordered_json& input) {
    auto agent = app->call("team_prepare", {{"input", input}});
    EXPECT_TRUE(agent.ok) << agent.error;
    std::string id = agent.value["id"];
    auto config = ordered_json::parse(read_file(env.data_dir() / "agents" / id / "mcp.json"));
    std::string url = config["mcpServers"]["tarvix"]["url"];
    return {id, url.substr(url.find("/mcp/"))};
  }

  // One tools/call; gives the parsed structured text of the result, failing on isError.
  ordered_json call(const std::string& path, const std::string& tool, const ordered_json& args) {
    RawConnection c(port);
    ordered_json rpc = {{"jsonrpc", "2.0"}, {"id", ++rpc_id}, {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", args}}}};
    c.send(post_request(path, rpc.dump(), "Accept: application/json, text/event-stream\r\n"));
    auto r = c.read_response();
    EXPECT_TRUE(r && r->status == 200) << tool;
    auto answer = ordered_json::parse(r->body);
    auto& result = answer["result"];
    EXPECT_FALSE(result.value("isError", false)) << tool << ": " << result.dump();
    return ordered_json::parse(result["content"][0]["text"].get<std::string>());
  }

  std::string request_id(const std::string& action) {
    auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
    for (auto& r : board["requests"])
      if (r["action"] == action && r["status"] == "pending") return r["id"];
    ADD_FAILURE() << "no pending " << action;
    return "";
  }

  DispatchEnv env;
  std::unique_ptr<DispatchClient> app;
  std::uint16_t port = 0;
  int rpc_id = 0;
};

TEST_F(EndpointRoad, WorkerTaskFromPlanToMerge) {
  auto [leader, leader_path] = prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "leader"}});
  auto created = call(leader_path, "create_task", {{"title", "Add notes"}, {"description", "Write notes.txt"},
                                                   {"scope", "notes.txt"}});
  EXPECT_NE(created.dump().find("T-1"), std::string::npos) << created.dump();
  auto asked = call(leader_path, "request_worker", {{"taskId", "T-1"}, {"reason", "needs doing"}});
  EXPECT_EQ(asked["status"], "pending");
  ASSERT_TRUE(app->call("team_resolve", {{"projectId", "p"}, {"requestId", request_id("request_worker")},
                                         {"approve", true}}).ok);

  auto [worker, worker_path] =
      prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "worker"}, {"taskId", "T-1"}});
  auto mine = call(worker_path, "get_my_task", ordered_json::object());
  EXPECT_NE(mine.dump().find("Add notes"), std::string::npos) << mine.dump();
  call(worker_path, "report_progress", {{"message", "writing"}});
  auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
  std::string cwd;
  for (auto& a : board["agents"])
    if (a["id"] == worker) cwd = a["cwd"];
  ASSERT_FALSE(cwd.empty());
  sh(cwd, "echo notes > notes.txt && git add notes.txt && git commit -qm notes");
  call(worker_path, "complete_task", {{"message", "notes written"}});
  call(leader_path, "request_merge", {{"taskId", "T-1"}, {"reason", "reviewed"}});

  ASSERT_TRUE(app->call("team_stop", {{"agentId", worker}}).ok);
  auto merged = app->call("team_resolve", {{"projectId", "p"}, {"requestId", request_id("request_merge")},
                                           {"approve", true}});
  ASSERT_TRUE(merged.ok) << merged.error;
  board = app->call("team_snapshot", {{"projectId", "p"}}).value;
  EXPECT_EQ(board["tasks"][0]["status"], "done");
  EXPECT_EQ(board["tasks"][0]["summary"], "notes written");
  EXPECT_TRUE(fs::exists(project() / "notes.txt"));
}

}  // namespace
}  // namespace movane::testing
