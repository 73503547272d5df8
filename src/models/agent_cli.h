#pragma once
// Locating the agent programs that the user installed.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::models {

// How to start a provider: the program, then `args` before any provider arguments
// (empty, or the script path when node runs an npm-installed script).
struct AgentCli {
  std::string program;
  std::vector<std::string> args;
};

Result<AgentCli> find_agent_cli(const std::string& provider);
Result<std::string> find_kiro_cli();

// {"Claude Code": bool, "Codex": bool, "Kiro": bool}; never fails.
nlohmann::json agent_availability();

}  // namespace movane::models
