#pragma once
// One published store for the whole test program, projects seeded in it, and a launch
// preparation double that records the leader the way the team's launch preparation does.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "leader_chat/hooks.h"
#include "leader_chat/registry.h"
#include "models/agent_cli.h"
#include "platform/random.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "team/agent_command.h"
#include "team/agent_env.h"
#include "team/board_access.h"
#include "team/registry.h"

namespace movane::leader_chat::test {

class StoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(store::publish_data_dir(dir.path()).ok());
    ASSERT_TRUE(store::publish_project_store(store::Database{}).ok());
    ASSERT_TRUE(store::publish_team_endpoint_port(47123).ok());
  }
  testing::TempDir dir;
};

inline store::Project seed_project(const std::string& id, const std::string& folder, const std::string& provider) {
  store::Project p{id, id, folder};
  EXPECT_TRUE(store::update_store([&](store::Database& db) -> Status {
                db.projects.push_back(p);
                store::board_entry_or_default(db.boards, id).settings.leader_provider = provider;
                return {};
              }).ok());
  return p;
}

inline std::vector<store::Message> chat_of(const std::string& id) {
  return store::read_store([&](const store::Database& db) {
    auto it = db.leader_chats.find(id);
    return it == db.leader_chats.end() ? std::vector<store::Message>{} : it->second;
  });
}

inline std::optional<store::Agent> chat_leader(const std::string& project_id) {
  auto board = team::project_board(project_id);
  if (!board.ok()) return std::nullopt;
  for (auto it = board->agents.rbegin(); it != board->agents.rend(); ++it)
    if (it->session_id == "leader-chat") return *it;
  return std::nullopt;
}

// A guard against a hang, not a measure of speed.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What the launch preparation does for role "leader", session "leader-chat".
inline Result<store::Agent> prepare_leader_double(const LeaderLaunchInput& in, const std::string& agent_id,
                                                  const std::string& fixed_token = "") {
  auto board = TRY(team::project_board(in.project_id));
  for (const auto& a : board.agents)
    if (a.role == "leader" && store::is_live_agent_status(a.status))
      return fail("This agent is already running. Open its terminal or stop it first.");
  TRY(models::find_agent_cli(in.provider));
  auto project = store::read_store([&](const store::Database& db) {
    for (const auto& p : db.projects)
      if (p.id == in.project_id) return p;
    return store::Project{};
  });
  store::Agent agent;
  agent.id = agent_id.empty() ? platform::new_uuid_v4() : agent_id;
  agent.provider = in.provider;
  agent.model = in.provider == board.settings.leader_provider ? board.settings.leader_model : "";
  agent.role = in.role;
  agent.status = "starting";
  agent.session_id = in.session_id;
  agent.cwd = project.path;
  std::string token = fixed_token.empty() ? team::new_agent_token() : fixed_token;
  auto folder = store::data_dir() / "agents" / agent.id;
  std::filesystem::create_directories(folder);
  std::string url = "http://127.0.0.1:47123/mcp/" + agent.id + "?t=" + token;
  std::ofstream(folder / "mcp.json") << R"({"mcpServers":{"tarvix":{"type":"http","url":")" << url << "\"}}}";
  ::chmod((folder / "mcp.json").c_str(), 0600);
  TRY_STATUS(store::update_store([&](store::Database& db) -> Status {
    auto& b = store::board_entry_or_default(db.boards, in.project_id);
    std::erase_if(b.agents, [](const store::Agent& a) {
      return a.session_id == "leader-chat" && !store::is_live_agent_status(a.status);
    });
    b.agents.push_back(agent);
    store::push_board_event(b, agent.provider + " " + agent.role + " prepared");
    return {};
  }));
  auto session = std::make_unique<team::AgentSession>();
  session->project_id = in.project_id;
  session->agent = agent;
  session->token = token;
  session->env = team::agent_environment(in.provider, token);
  auto reg = team::lock_team_registry();
  auto replaced = team::insert_agent_session(reg.map, agent.id, std::move(session));
  return agent;
}

inline std::string token_of(const std::string& agent_id) {
  auto reg = team::lock_team_registry();
  auto* s = team::find_session(reg.map, agent_id);
  return s ? s->token : "";
}

}  // namespace movane::leader_chat::test
