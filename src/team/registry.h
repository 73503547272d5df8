#pragma once
// Live agents of all projects: what exists only while an agent can run.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::team {

// Something a session owns that must go when it goes (its mcp.json, the Kiro profile file).
class SessionResource {
 public:
  virtual ~SessionResource() = default;
};

struct AgentSession {
  std::string project_id;
  store::Agent agent;
  std::string token;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> inbox;
  std::unique_ptr<SessionResource> files;
  bool opened = false;
  // Variables the agent's program needs in its environment (the endpoint token for Codex).
  std::vector<std::pair<std::string, std::string>> env;
};

inline constexpr std::size_t kInboxLimit = 100;

using TeamMap = std::map<std::string, std::unique_ptr<AgentSession>>;

struct TeamRegistryLock {
  std::unique_lock<std::mutex> guard;
  TeamMap& map;
};

TeamRegistryLock lock_team_registry();
AgentSession* find_session(TeamMap& map, const std::string& agent_id);

// Stores the session; the one stored before under the id is handed back for the caller to drop
// while the registry is still held.
std::unique_ptr<AgentSession> insert_agent_session(TeamMap& map, const std::string& agent_id,
                                                   std::unique_ptr<AgentSession> session);

// 32 lower-case hex digits of a random UUID v4.
std::string new_agent_token();

// The endpoint port published at start-up ("The team endpoint is unavailable. Restart Movane.").
Result<std::uint16_t> require_team_endpoint_port();

// Records the terminal of a started agent and turns it "running", without raising the revision.
Status bind_agent_terminal(const std::string& agent_id, const std::string& terminal_id);

}  // namespace movane::team
