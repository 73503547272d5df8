/*
 * Keeps one process-wide map of live agent sessions behind a mutex and carries a started terminal
 * over to the stored board. Callers lock first and hand the map to the lookup and insert
 * functions, which do no locking of their own. A session pointer from a lookup may be used only
 * while that lock is held.
 */
#include "team/registry.h"
#include "platform/leaked.h"

#include <atomic>

#include "platform/random.h"
#include "store/store.h"

namespace movane::team {
namespace {

struct Registry {
  std::mutex mu;
  TeamMap map;
};

Registry& registry() {
  static Registry& r = platform::leaked<Registry>();
  return r;
}

}  // namespace

TeamRegistryLock lock_team_registry() {
  auto& r = registry();
  return TeamRegistryLock{std::unique_lock(r.mu), r.map};
}

AgentSession* find_session(TeamMap& map, const std::string& agent_id) {
  auto it = map.find(agent_id);
  return it == map.end() ? nullptr : it->second.get();
}

std::unique_ptr<AgentSession> insert_agent_session(TeamMap& map, const std::string& agent_id,
                                                   std::unique_ptr<AgentSession> session) {
  // An unknown id creates an empty slot here, so the swap then hands back null instead of an
  // earlier session.
  auto& slot = map[agent_id];
  std::swap(slot, session);
  return session;
}

std::string new_agent_token() {
  std::string uuid = platform::new_uuid_v4();
  std::string out;
  // Dropping the 4 hyphens of the 36-character text leaves 32 digits.
  for (char c : uuid)
    if (c != '-') out.push_back(c);
  return out;
}

Result<std::uint16_t> require_team_endpoint_port() {
  auto port = store::team_endpoint_port();
  if (!port) return fail("The team endpoint is unavailable. Restart Movane.");
  return *port;
}

Status bind_agent_terminal(const std::string& agent_id, const std::string& terminal_id) {
  // Copied out so the registry lock is released before the store transaction starts; the two are
  // not held together here.
  std::string project_id;
  {
    auto reg = lock_team_registry();
    auto* session = find_session(reg.map, agent_id);
    if (!session) return fail("Agent launch expired");
    session->agent.terminal_id = terminal_id;
    session->agent.status = "running";
    project_id = session->project_id;
  }
  return store::record_in_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    auto& board = store::board_entry_or_default(db.boards, project_id);
    for (auto& a : board.agents) {
      if (a.id == agent_id) {
        a.terminal_id = terminal_id;
        a.status = "running";
        break;
      }
    }
    return {};
  });
}

}  // namespace movane::team
