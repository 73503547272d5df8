#pragma once
// The board records as the JSON values that the agent tools answer (keys in byte order).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/records.h"

namespace movane::team {

nlohmann::json board_to_value(const store::Board& board);
nlohmann::json task_to_value(const store::Task& task);
nlohmann::json agent_to_value(const store::Agent& agent);
nlohmann::json request_to_value(const store::Request& request);
nlohmann::json project_to_value(const store::Project& project);
nlohmann::json tasks_to_value(const std::vector<store::Task>& tasks);
nlohmann::json requests_to_value(const std::vector<store::Request>& requests);
nlohmann::json strings_to_value(const std::vector<std::string>& texts);

// A tool answer as the text an agent receives: no spaces or line breaks, keys in byte order,
// invalid UTF-8 replaced.
std::string compact_json_text(const nlohmann::json& value);

// That text, and the same written as a JSON string (as it travels inside the reply).
struct ToolText {
  std::string text;
  std::string quoted;
};
ToolText tool_text(std::string text);

}  // namespace movane::team
