#pragma once
// The endpoint tools each agent role may call: the team's endpoint checks them, and the agent
// programs are handed them at launch (the Kiro profile, the leader's allowed tools).
#include <string>
#include <vector>

namespace movane::models {

// Names of the endpoint tools an agent of the role may call, in their fixed order.
std::vector<std::string> role_tool_names(const std::string& role);

}  // namespace movane::models
