#pragma once
// Turning a launch request into an agent ready to run: checks, worktree, endpoint identity,
// command line, the board record and the live session. Starts no process.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/records.h"
#include "team/launch_input.h"

namespace movane::team {

// Holds update_guard, then launch_lock, for the whole preparation.
Result<store::Agent> prepare_agent_launch(const LaunchInput& input);

// prepare_agent_launch for an agent whose terminal the page opens next (refused while no
// terminal could open); a failure also logs "{role} launch failed: {error}" on the board.
Result<store::Agent> prepare_launch_or_log(const LaunchInput& input);

// `<data_dir>/agents/<agentId>` and its mcp.json.
std::filesystem::path agent_config_dir(const std::string& agent_id);
std::filesystem::path agent_mcp_config_path(const std::string& agent_id);

std::string default_model_for_role(const std::string& provider, const std::string& role,
                                   const store::TeamSettings& settings);
bool find_duplicate_run(const std::vector<store::Agent>& agents, const std::string& role,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& session_id);
const store::Task* find_task_by_id(const std::vector<store::Task>& tasks, const std::string& id);
bool has_unfinished_dependency(const store::Task& task, const std::vector<store::Task>& tasks);
Status register_launched_agent(const std::string& project_id, const store::Agent& agent);

}  // namespace movane::team
