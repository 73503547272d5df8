/*
 * Publishes one data directory, project store, endpoint port and index directory before the tests
 * run, and gives them helpers to seed a project, read back its chat and leader, look up a session
 * token and wait for background work. The seeding and reading helpers share this process-wide
 * state, so tests keep apart by using different project ids.
 */
#pragma once
// One published store (and index folder) for the whole test program, and projects seeded in it.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "leader_chat/registry.h"
#include "project_index/index_state.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "team/board_access.h"
#include "team/registry.h"

namespace movane::leader_chat::test {

class StoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(store::publish_data_dir(dir.path()).ok());
    ASSERT_TRUE(store::publish_project_store(store::Database{}).ok());
    ASSERT_TRUE(store::publish_team_endpoint_port(47123).ok());
    project_index::set_index_data_dir(dir.path());
  }
  testing::TempDir dir;
};

// Appends without looking for an existing id, so call it once per id. The provider goes on the
// project's board, which is created here if it has none.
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
  // Searched from the back, so the chat leader added last wins if the board holds several.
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
  // One last check after the deadline counts a condition that came true during the final sleep.
  return done();
}

inline std::string token_of(const std::string& agent_id) {
  // The lock covers both the lookup and the copy of the token; an unknown agent gives an empty
  // string.
  auto reg = team::lock_team_registry();
  auto* s = team::find_session(reg.map, agent_id);
  return s ? s->token : "";
}

}  // namespace movane::leader_chat::test
