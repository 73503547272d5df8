// The road of one worker task through the agents' endpoint of a running movane-dispatch: the
// leader plans and asks, the worker reports and completes, the user approves and the branch merges.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "app/dispatch_env.h"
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
    app = std::make_unique<DispatchClient>(vars, std::vector<std::string>{}, open_file_limit);
    ASSERT_TRUE(app->started()) << app->stderr_text();
    port = static_cast<std::uint16_t>(app->ready()["port"].get<int>());
  }
  fs::path project() const { return env.home.path() / "proj"; }
  std::optional<rlim_t> open_file_limit;

  // Prepares an agent and gives its id and the endpoint path with its token, from its mcp.json.
  std::pair<std::string, std::string> prepare(const ordered_json& input) {
    auto agent = app->call("team_prepare", {{"input", input}});
    EXPECT_TRUE(agent.ok) << agent.error;
    std::string id = agent.value["id"];
    auto config = ordered_json::parse(read_file(env.data_dir() / "agents" / id / "mcp.json"));
    std::string url = config["mcpServers"]["tarvix"]["url"];
    return {id, url.substr(url.find("/mcp/"))};
  }

  // One tools/call; gives its "result".
  ordered_json call_result(const std::string& path, const std::string& tool, const ordered_json& args) {
    RawConnection c(port);
    ordered_json rpc = {{"jsonrpc", "2.0"},
                        {"id", ++rpc_id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", args}}}};
    c.send(post_request(path, rpc.dump(), "Accept: application/json, text/event-stream\r\n", "HTTP/1.1", port));
    auto r = c.read_response();
    EXPECT_TRUE(r && r->status == 200) << tool;
    if (!r) return ordered_json::object();
    return ordered_json::parse(r->body)["result"];
  }

  // One tools/call; gives the parsed structured text of the result, failing on isError.
  ordered_json call(const std::string& path, const std::string& tool, const ordered_json& args) {
    auto result = call_result(path, tool, args);
    EXPECT_FALSE(result.value("isError", false)) << tool << ": " << result.dump();
    return ordered_json::parse(result["content"][0]["text"].get<std::string>());
  }

  std::string agent_cwd(const std::string& agent_id) {
    auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
    for (auto& a : board["agents"])
      if (a["id"] == agent_id) return a["cwd"];
    return "";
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
  auto created = call(leader_path, "create_task",
                      {{"title", "Add notes"}, {"description", "Write notes.txt"}, {"scope", "notes.txt"}});
  EXPECT_NE(created.dump().find("T-1"), std::string::npos) << created.dump();
  auto asked = call(leader_path, "request_worker", {{"taskId", "T-1"}, {"reason", "needs doing"}});
  EXPECT_EQ(asked["status"], "pending");
  ASSERT_TRUE(
      app->call("team_resolve", {{"projectId", "p"}, {"requestId", request_id("request_worker")}, {"approve", true}})
          .ok);

  auto [worker, worker_path] =
      prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "worker"}, {"taskId", "T-1"}});
  auto mine = call(worker_path, "get_my_task", ordered_json::object());
  EXPECT_NE(mine.dump().find("Add notes"), std::string::npos) << mine.dump();
  call(worker_path, "report_progress", {{"message", "writing"}});
  std::string cwd = agent_cwd(worker);
  ASSERT_FALSE(cwd.empty());
  sh(cwd, "echo notes > notes.txt && git add notes.txt && git commit -qm notes");
  call(worker_path, "complete_task", {{"message", "notes written"}});
  call(leader_path, "request_merge", {{"taskId", "T-1"}, {"reason", "reviewed"}});

  ASSERT_TRUE(app->call("team_stop", {{"agentId", worker}}).ok);
  EXPECT_FALSE(fs::exists(env.data_dir() / "agents" / worker / "mcp.json")) << "its token stays on disk";
  EXPECT_TRUE(fs::exists(env.data_dir() / "agents" / leader / "mcp.json"));
  auto merged =
      app->call("team_resolve", {{"projectId", "p"}, {"requestId", request_id("request_merge")}, {"approve", true}});
  ASSERT_TRUE(merged.ok) << merged.error;
  auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
  EXPECT_EQ(board["tasks"][0]["status"], "done");
  EXPECT_EQ(board["tasks"][0]["summary"], "notes written");
  EXPECT_TRUE(fs::exists(project() / "notes.txt"));
}

// A worker's index tools work on its worktree; a NUL byte in the path must not lead it out to
// the leader's mcp.json, whose token would open the leader's tools.
TEST_F(EndpointRoad, WorkerCannotReadAnotherAgentsFolderThroughNulBytes) {
  auto [leader, leader_path] = prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "leader"}});
  call(leader_path, "create_task", {{"title", "Look"}, {"description", "Look around"}});
  auto [worker, worker_path] =
      prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "worker"}, {"taskId", "T-1"}});
  const fs::path cwd = agent_cwd(worker);
  ASSERT_FALSE(cwd.empty());
  const fs::path target = fs::relative(env.data_dir() / "agents" / leader / "mcp.json", cwd);
  std::string through_nul;
  for (const auto& part : target) {
    if (!through_nul.empty()) through_nul += "/";
    through_nul += part.string() == ".." ? std::string("..\0", 3) : part.string();
  }
  through_nul += std::string("\0.md", 4);
  auto result = call_result(worker_path, "read_project_file", {{"path", through_nul}});
  EXPECT_TRUE(result.value("isError", false)) << result.dump();
  EXPECT_EQ(result["content"][0]["text"], "File is outside the indexed source scope");
  EXPECT_EQ(result.dump().find("?t="), std::string::npos) << "the leader's token leaked";
}

// A leader fills its board as fast as it can, every text 16,000 bytes of U+0001 (six bytes each
// in workspace.json; 222 such tasks once took the file past what start-up reads). The board
// refuses the leader once full but not the user, and the next start reads everything that was
// saved and takes new tasks and notes in another project.
TEST_F(EndpointRoad, AFullBoardIsRefusedAndTheNextStartReadsWhatWasSaved) {
  auto [leader, leader_path] = prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "leader"}});
  const std::string text(16000, '\x01');
  const std::string full =
      "This project's board is full: its tasks, requests and agents may take at most 4 MiB. Nothing was changed.";
  std::string refusal;
  std::size_t created = 0;
  while (refusal.empty() && created < 60) {
    auto result = call_result(leader_path, "create_task", {{"title", text}, {"description", text}, {"scope", text}});
    if (result.value("isError", false))
      refusal = result["content"][0]["text"];
    else
      ++created;
  }
  EXPECT_EQ(refusal, full);
  EXPECT_GT(created, 10u);
  auto mine =
      app->call("team_create_task",
                {{"projectId", "p"}, {"title", "mine"}, {"description", text}, {"scope", std::string(4000, '\x01')}});
  EXPECT_TRUE(mine.ok) << mine.error;
  auto saved = app->call("team_snapshot", {{"projectId", "p"}}).value;
  EXPECT_EQ(saved["tasks"].size(), created + 1);
  EXPECT_LT(fs::file_size(env.data_dir() / "workspace.json"), 8u << 20);
  app.reset();

  fs::create_directories(env.home.path() / "other");
  auto vars = env.vars();
  vars["MOVANE_TEST_PICK"] = (env.home.path() / "other").string();
  DispatchClient restarted(vars);
  ASSERT_TRUE(restarted.started()) << restarted.stderr_text();
  auto board = restarted.call("team_snapshot", {{"projectId", "p"}});
  ASSERT_TRUE(board.ok) << board.error;
  EXPECT_TRUE(board.value["tasks"] == saved["tasks"]);
  auto other = restarted.call("project_pick");
  ASSERT_TRUE(other.ok) << other.error;
  const std::string q = other.value["id"];
  auto task =
      restarted.call("team_create_task", {{"projectId", q}, {"title", "t"}, {"description", "d"}, {"scope", "s"}});
  EXPECT_TRUE(task.ok) << task.error;
  auto note = restarted.call("project_memory_save", {{"projectId", q}, {"key", "k"}, {"content", "v"}});
  EXPECT_TRUE(note.ok) << note.error;
}

// Idle connections from an unauthenticated local process must not starve the process of
// descriptors: with more idle connections open than the whole descriptor limit, a save, a
// terminal and an agent's ping still work.
class EndpointUnderDescriptorLimit : public EndpointRoad {
 protected:
  EndpointUnderDescriptorLimit() { open_file_limit = 1024; }
};

TEST_F(EndpointUnderDescriptorLimit, IdleConnectionsDoNotStarveTheRest) {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 1300) GTEST_SKIP() << "this test process may open only " << own.rlim_cur << " descriptors";
  auto [leader, leader_path] = prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "leader"}});
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // in progress; nothing is ever sent
    idle.push_back(fd);
  }
  // All of them wait in the listener's backlog before anything else is tried.
  std::vector<pollfd> pending;
  for (int fd : idle) pending.push_back({fd, POLLOUT, 0});
  for (int round = 0; round < 30 && !pending.empty(); ++round) {
    poll(pending.data(), pending.size(), 1000);
    std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
    for (auto& p : pending) p.revents = 0;
  }
  auto ping = [&] {
    RawConnection c(port);
    c.send(post_request(leader_path, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "", "HTTP/1.1", port));
    auto r = c.read_response(std::chrono::seconds(30));
    return r ? r->status : 0;
  };
  EXPECT_EQ(ping(), 200);  // accepted after every idle connection before it
  auto saved = app->call("project_memory_save", {{"projectId", "p"}, {"key", "k"}, {"content", "v"}});
  ASSERT_TRUE(saved.ok) << saved.error;
  ordered_json open = {{"id", "t1"}, {"shell", "bash"}, {"cwd", project().string()},
                       {"cols", 80}, {"rows", 24},      {"output", {{"$channel", 7}}}};
  auto opened = app->call("terminal_open", open);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(ping(), 200);
  for (int fd : idle) close(fd);
}

// A local process without a token opens more connections than the endpoint keeps, each announcing
// a body it never sends: it is refused at once and cannot keep an agent's calls out.
class EndpointUnderFlood : public EndpointRoad {
 protected:
  EndpointUnderFlood() { open_file_limit = 1024; }  // at most 256 connections
};

TEST_F(EndpointUnderFlood, BodilessRequestsWithoutTokenLeaveRoomForAgents) {
  auto [leader, leader_path] = prepare({{"projectId", "p"}, {"provider", "Claude Code"}, {"role", "leader"}});
  const std::string flood_head = "POST /mcp/" + leader + "?t=0000 HTTP/1.1\r\n" + host_header(port) +
                                 "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 400; ++i) {
    flood.push_back(std::make_unique<RawConnection>(port));
    flood.back()->send(flood_head);
  }
  auto first = flood.front()->read_response(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401) << "refused before its body";
  for (int i = 0; i < 5; ++i) {
    RawConnection c(port);
    c.send(post_request(leader_path, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "", "HTTP/1.1", port));
    auto r = c.read_response(std::chrono::seconds(10));
    EXPECT_TRUE(r && r->status == 200) << "ping " << i;
  }
}

}  // namespace
}  // namespace movane::testing
