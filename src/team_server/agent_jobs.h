#pragma once
// The agents' share of the blocking pool. The page's own commands (typing in a terminal, index
// status) run on the same pool, so neither one agent nor all of them together may take every
// thread: an agent's calls beyond its share wait their turn, in order, without a thread.
#include <cstddef>
#include <functional>
#include <string>

namespace movane::team_server {

inline constexpr std::size_t kPoolJobsPerAgent = 8;
inline constexpr std::size_t kPoolJobsOfAllAgents = 128;  // a quarter of the pool

// Runs the agent's job on the blocking pool once fewer than kPoolJobsPerAgent of its jobs and
// fewer than kPoolJobsOfAllAgents of all agents' run. A job the pool never runs (it was shut
// down) is dropped, and `dropped` runs instead.
void run_agent_job(const std::string& agent_id, std::function<void()> job, std::function<void()> dropped);

}  // namespace movane::team_server
