// What one agent may hold through its token, over real loopback HTTP: its pending long polls
// (which hold no pool thread) and the bodies of its requests; another agent is served meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "team_server/body_budget.h"
#include "team_server/endpoint_support.h"
#include "team_server/long_poll.h"

namespace movane::testing {
namespace {

using namespace std::chrono_literals;
using Connections = std::vector<std::unique_ptr<RawConnection>>;

struct Team {
  TempDir folder;
  std::string project = seed_project(folder.path() / "proj");
  SeededAgent leader = seed_agent(project, "leader", (folder.path() / "proj").string());
  SeededAgent other = seed_agent(project, "leader", (folder.path() / "proj").string());
  static std::string path(const SeededAgent& a) { return "/mcp/" + a.id + "?t=" + a.token; }
};

std::string tool_call(const std::string& name, const std::string& arguments) {
  return R"({"id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}

struct ToolOutcome {
  bool is_error = false;
  std::string text;
};
ToolOutcome outcome(const RawConnection::Response& r) {
  auto result = nlohmann::json::parse(r.body)["result"];
  return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
}

// Sends `request` on a new connection for each of `count`.
Connections send_each(int count, const std::string& request) {
  Connections out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawConnection>());
    out.back()->send(request);
  }
  return out;
}

// Reads the connections round about until `count` of them answered (or 20 s passed); the
// answers, and the connections still silent.
std::vector<RawConnection::Response> first_answers(Connections& connections, std::size_t count, Connections& silent) {
  std::vector<RawConnection::Response> answers;
  std::vector<bool> answered(connections.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (answers.size() < count && std::chrono::steady_clock::now() < deadline)
    for (std::size_t i = 0; i < connections.size() && answers.size() < count; ++i)
      if (!answered[i])
        if (auto r = connections[i]->read_response(20ms)) {
          answered[i] = true;
          answers.push_back(*r);
        }
  for (std::size_t i = 0; i < connections.size(); ++i)
    if (!answered[i]) silent.push_back(std::move(connections[i]));
  return answers;
}

std::optional<RawConnection::Response> call_once(const std::string& request) {
  RawConnection c;
  c.send(request);
  return c.read_response();
}

TEST(AgentLimits, LongPollsOfOneAgentAreBoundedAndHoldNoPoolThread) {
  Team t;
  const auto revision = stored_board(t.project).revision;
  const std::string wait = post_request(
      Team::path(t.leader), tool_call("wait_for_updates", R"({"revision":)" + std::to_string(revision) + "}"));
  const int beyond = 2;
  auto connections = send_each(static_cast<int>(team_server::kWaitsPerAgent) + beyond, wait);
  Connections pending;
  auto refusals = first_answers(connections, beyond, pending);
  ASSERT_EQ(refusals.size(), static_cast<std::size_t>(beyond)) << "waits beyond the bound are answered at once";
  for (const auto& r : refusals) {
    EXPECT_EQ(r.status, 200);
    auto o = outcome(r);
    EXPECT_TRUE(o.is_error);
    EXPECT_EQ(o.text,
              "Too many waits for updates at once: an agent may keep 4 pending. Wait for one of them to answer.");
  }
  ASSERT_EQ(pending.size(), team_server::kWaitsPerAgent);

  // The pending polls wait on timers: between their looks at the board no pool thread is busy.
  std::size_t least_busy = SIZE_MAX;
  for (int i = 0; i < 20; ++i) {
    least_busy = std::min(least_busy, runtime::blocking_pool_busy());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(least_busy, 0u);

  auto board = call_once(post_request(Team::path(t.other), tool_call("get_board", "{}")));
  ASSERT_TRUE(board);
  EXPECT_FALSE(outcome(*board).is_error);
  auto goal = call_once(post_request(Team::path(t.other), tool_call("set_goal", R"({"goal":"ship"})")));
  ASSERT_TRUE(goal);
  for (auto& c : pending) {
    auto woke = c->read_response(20s);
    ASSERT_TRUE(woke);
    auto o = outcome(*woke);
    EXPECT_FALSE(o.is_error) << o.text;
    EXPECT_EQ(nlohmann::json::parse(o.text)["goal"], "ship");
  }
  // Answered polls gave their places back.
  auto again = call_once(wait);
  ASSERT_TRUE(again);
  EXPECT_EQ(nlohmann::json::parse(outcome(*again).text)["revision"], revision + 1);
}

TEST(AgentLimits, BodiesBeyondAnAgentsShareAreRefusedWhileAnotherAgentIsServed) {
  Team t;
  constexpr std::size_t kBody = 1024 * 1024;
  std::string body = tool_call("get_board", R"({"pad":""})");
  body.insert(body.find(R"("")") + 1, std::string(kBody - body.size(), 'x'));
  const std::string request = post_request(Team::path(t.leader), body);
  const std::size_t fit = team_server::kBodyBytesPerAgent / kBody;
  auto connections = send_each(static_cast<int>(fit) + 1, request.substr(0, request.size() - 1));
  Connections held;
  auto refused = first_answers(connections, 1, held);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 429);
  EXPECT_EQ(refused[0].headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(refused[0].body, "Failed to buffer the request body: this agent's requests already hold 16 MiB");

  auto ping = call_once(post_request(Team::path(t.other), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);

  ASSERT_EQ(held.size(), fit);
  for (auto& c : held) {
    c->send(request.substr(request.size() - 1));
    auto r = c->read_response(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(outcome(*r).is_error);
  }
}

}  // namespace
}  // namespace movane::testing
