// What one agent may hold through its token, over real loopback HTTP: its pending long polls
// (which hold no pool thread and end when their client hangs up), the bodies of its requests and
// the answers it does not read; another agent is served meanwhile.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "team/board_commands.h"
#include "team/registry.h"
#include "team/tools_values.h"
#include "team_server/agent_jobs.h"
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

std::string wait_request(const Team& t, const SeededAgent& a, const std::string& project) {
  const auto revision = stored_board(project).revision;
  (void)t;
  return post_request(Team::path(a), tool_call("wait_for_updates", R"({"revision":)" + std::to_string(revision) + "}"));
}

// Sends waits until one is taken (no answer within a second); none when every one was refused
// for `patience`.
std::unique_ptr<RawConnection> taken_wait(const std::string& wait, std::chrono::seconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    auto c = std::make_unique<RawConnection>();
    c->send(wait);
    auto r = c->read_response(1s);
    if (!r) return c;
    EXPECT_EQ(outcome(*r).text.rfind("Too many waits for updates at once", 0), 0u) << outcome(*r).text;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

TEST(AgentLimits, WaitsWhoseClientHungUpGiveTheirPlacesBack) {
  enum class HangUp { while_pending, right_after_sending };
  for (auto when : {HangUp::while_pending, HangUp::right_after_sending}) {
    SCOPED_TRACE(when == HangUp::while_pending ? "while pending" : "right after sending");
    Team t;
    const std::string wait = wait_request(t, t.leader, t.project);
    if (when == HangUp::while_pending) {
      auto connections = send_each(static_cast<int>(team_server::kWaitsPerAgent) + 1, wait);
      Connections pending;
      auto refusals = first_answers(connections, 1, pending);
      ASSERT_EQ(refusals.size(), 1u);
      ASSERT_TRUE(outcome(refusals[0]).is_error) << "the agent's places are all taken";
      ASSERT_EQ(pending.size(), team_server::kWaitsPerAgent);
    } else {
      send_each(static_cast<int>(team_server::kWaitsPerAgent), wait);
    }
    // The clients are gone; their places come back long before the waits' 25 s end.
    auto taken = taken_wait(wait, 10s);
    ASSERT_TRUE(taken) << "every wait refused for 10 s after the clients hung up";
    auto goal = call_once(post_request(Team::path(t.other), tool_call("set_goal", R"({"goal":"ship"})")));
    ASSERT_TRUE(goal);
    auto woke = taken->read_response(20s);
    ASSERT_TRUE(woke);
    EXPECT_EQ(nlohmann::json::parse(outcome(*woke).text)["goal"], "ship");
  }
}

TEST(AgentLimits, WaitsAnswerChangesOfTheirOwnBoardsRevision) {
  Team t, elsewhere;
  RawConnection waiting;
  waiting.send(wait_request(t, t.leader, t.project));
  // Another project's change, and one of this board that leaves its revision alone.
  ASSERT_TRUE(team::set_project_goal(elsewhere.project, "not yours").ok());
  ASSERT_TRUE(team::bind_agent_terminal(t.leader.id, "term-1").ok());
  EXPECT_FALSE(waiting.read_response(500ms)) << "answered a change it does not wait for";
  ASSERT_TRUE(team::set_project_goal(t.project, "yours").ok());
  auto woke = waiting.read_response(20s);
  ASSERT_TRUE(woke);
  EXPECT_EQ(outcome(*woke).text, team::compact_json_text(team::board_to_value(stored_board(t.project))))
      << "the answer is the board as written afresh";
  EXPECT_EQ(nlohmann::json::parse(outcome(*woke).text)["goal"], "yours");
}

// Reads every connection as its bytes come until each holds a whole response (or `limit` passed).
void read_all(Connections& connections, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (auto& c : connections)
      if (!c->response_buffered()) fds.push_back({c->fd(), POLLIN, 0});
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (auto& c : connections)
      for (auto& p : fds)
        if (p.fd == c->fd() && p.revents) (void)c->read_available();
  }
}

TEST(AgentLimits, AnswersAClientDoesNotReadHoldBackItsAgentsRequests) {
  Team t;
  // An answer larger than the kernel's largest send buffer stays in memory until it is read.
  constexpr int kTasks = 300;
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                auto& board = store::board_entry_or_default(db.boards, t.project);
                for (int i = 0; i < kTasks; ++i) {
                  store::Task task;
                  task.id = "T-" + std::to_string(i + 1);
                  task.title = "task";
                  task.description = std::string(15000, 'd');
                  task.status = "todo";
                  board.tasks.push_back(task);
                }
                return {};
              }).ok());
  const std::string get_board = post_request(Team::path(t.leader), tool_call("get_board", "{}"));
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  auto& budget = team_server::endpoint_budget();
  Connections slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<RawConnection>());
    slow.back()->send(get_board);
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (budget.answers_held(t.leader.id) < team_server::kBodyBytesPerAgent && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(budget.answers_held(t.leader.id), team_server::kBodyBytesPerAgent);

  // Only the jobs already running when the share filled add their answers; no more are made.
  const std::size_t answer_bytes = kTasks * 15000 + 64 * 1024;
  const std::size_t bound = team_server::kBodyBytesPerAgent + team_server::kPoolJobsPerAgent * answer_bytes;
  std::size_t most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, budget.answers_held(t.leader.id));
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_LE(most, bound);
  auto other = call_once(post_request(Team::path(t.other), ping));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200) << "another agent is served meanwhile";
  RawConnection held_back;
  held_back.send(post_request(Team::path(t.leader), ping));
  EXPECT_FALSE(held_back.read_response(300ms)) << "the agent's next request was read while its answers fill its share";

  // Once read, every answer arrives whole, and the held-back request is answered.
  read_all(slow, 60s);
  std::optional<std::string> first;
  for (auto& c : slow) {
    auto r = c->read_response(1s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    if (!first) {
      first = r->body;
      EXPECT_EQ(nlohmann::json::parse(outcome(*r).text)["tasks"].size(), static_cast<std::size_t>(kTasks));
    }
    EXPECT_TRUE(r->body == *first) << "an answer differs from the first";
  }
  auto late = held_back.read_response(20s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
}

// A body whose parsed weight no longer fits beside answers still waiting to be written waits for
// them to go, as one whose announced length does not fit, instead of being refused.
TEST(AgentLimits, ABodyWhoseParsedWeightDoesNotFitBesideHeldAnswersWaitsForThem) {
  Team t;
  // The ping's 40 bytes fit beside it; its parsed weight does not.
  auto unread = std::make_optional(
      team_server::endpoint_budget().hold_answer(t.leader.id, team_server::kBodyBytesPerAgent - 100));
  RawConnection c;
  c.send(post_request(Team::path(t.leader), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_FALSE(c.read_response(300ms)) << "answered while the held answer fills the share";
  unread.reset();
  auto r = c.read_response(20s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace movane::testing
