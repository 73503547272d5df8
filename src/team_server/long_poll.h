#pragma once
// wait_for_updates without a thread of its own: each look at the board is a short job on the
// agent's share of the blocking pool, and between looks the poll waits on a runtime timer. An
// agent keeps at most kWaitsPerAgent polls pending; one more is answered at once with a refusal.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace movane::team_server {

inline constexpr std::size_t kWaitsPerAgent = 4;

// Runs the agent's wait_for_updates call; `done` receives the tool result as compact JSON text.
void start_long_poll(const std::string& agent_id, const nlohmann::json& args, std::function<void(std::string)> done);

}  // namespace movane::team_server
