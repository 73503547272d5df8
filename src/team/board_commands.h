#pragma once
// The user's edits of a team board.
#include <string>

#include "platform/result.h"
#include "store/budget.h"

namespace movane::team {

Status team_settings(const std::string& project_id, const std::string& leader_provider,
                     const std::string& worker_provider);
Status team_models(const std::string& project_id, const std::string& leader_model, const std::string& worker_model);
// Also the leader's set_goal tool, which passes BoardWriter::agent.
Status set_project_goal(const std::string& project_id, const std::string& goal,
                        store::BoardWriter by = store::BoardWriter::user);
Status team_yolo(const std::string& project_id, bool enabled);
Result<std::string> add_task(const std::string& project_id, const std::string& title, const std::string& description,
                             const std::string& scope);
Status team_message(const std::string& project_id, const std::string& agent_id, const std::string& message);
Status team_clear_activity(const std::string& project_id);

bool is_provider_name(const std::string& name);

// The value under `key` trimmed of white space, 1 to 16000 bytes
// ("{key} is required (maximum 16000 characters)").
Result<std::string> required_string_arg(const std::string& value, const std::string& key);

}  // namespace movane::team
