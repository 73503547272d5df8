#pragma once
#include <string>
#include <vector>

namespace movane::kiro {

// Names of the endpoint tools an agent of the role may call, in their fixed order.
std::vector<std::string> role_tool_names(const std::string& role);

}  // namespace movane::kiro
