#pragma once
// wait_for_updates without a thread of its own: each look at the board is a short job on the
// agent's share of the blocking pool, made when the poll starts, when a change put in place may
// concern it and at its deadline; in between the poll waits on nothing. An agent keeps at most
// kWaitsPerAgent polls pending; one more is answered at once with a refusal, and a poll whose
// client hung up gives its place back.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "team_server/hang_up.h"

namespace movane::team_server {

inline constexpr std::size_t kWaitsPerAgent = 4;

// Runs the agent's wait_for_updates call; `done` receives the tool result as compact JSON text.
void start_long_poll(const std::string& agent_id, const nlohmann::json& args, std::function<void(std::string)> done,
                     const HangUpPtr& hang_up = nullptr);

// Lets the store's changes wake the polls; called once when the endpoint starts.
void wake_waits_on_store_changes();

}  // namespace movane::team_server
