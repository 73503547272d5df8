#pragma once
// The end of a launched agent, recorded once by whoever removes its session.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::team {

void handle_agent_exit(const std::string& agent_id, std::optional<std::uint32_t> code);

// Stops one agent: a headless leader's turn is killed, a terminal agent's terminal closed.
Status team_stop(const std::string& agent_id);

// Forgets every live session (at exit and before an update installs).
void clear_all_teams();

// What team_stop needs of the leader chat, which lies above the team; set once at start.
struct StopHooks {
  // Kills the running chat turn whose leader is this agent; none when there is none.
  std::function<std::optional<Status>(const std::string& agent_id)> stop_leader_turn;
};
void set_stop_hooks(StopHooks hooks);

}  // namespace movane::team
