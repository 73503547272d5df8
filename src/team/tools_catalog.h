#pragma once
// The agents' tool vocabulary: the definitions "tools/list" serves and the tool set of each role.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/role_tools.h"

namespace movane::team {

// The texts of the endpoint's "initialize" instructions: the board rules, then the index tools
// (the second also goes into launch prompts).
const char* team_tool_guidance();
const char* index_tool_guidance();

// The 23 definitions in their fixed order; built anew on every call.
nlohmann::json tool_catalog();

// The ordered tool names of a role (the names handed to the agent programs at launch).
using models::role_tool_names;

// The definitions whose text "name" is one of `names`, in the order of `definitions`.
nlohmann::json filter_tools_by_name(const nlohmann::json& definitions, const std::vector<std::string>& names);

nlohmann::json tool_names_to_value(const std::vector<std::string>& names);

}  // namespace movane::team
