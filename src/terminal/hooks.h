#pragma once
// What terminals need from the team registry, which lies above them. The application wires
// these once at start; unset members keep safe defaults.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace movane::terminal {

// The prepared command line of an agent and the working directory of its launch.
struct AgentLaunch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the terminal's environment
};

// The outcome of claiming an agent's session for a terminal, taken under TeamRegistry.
struct AgentClaim {
  enum class State { missing, already_opened, claimed };
  State state = State::missing;
  AgentLaunch launch;  // set when claimed
};

struct TerminalHooks {
  // Locks TeamRegistry, finds the agent's session; when it has not been opened yet, sets its
  // opened flag and copies program, arguments and the agent's cwd; then unlocks.
  std::function<AgentClaim(const std::string& agent_id)> claim_agent_session;
  std::function<Status(const std::string& agent_id, const std::string& terminal_id)> bind_agent_terminal;
  std::function<void(const std::string& agent_id, std::optional<uint32_t> code)> handle_agent_exit;
};

// Members left empty get the default: no agent sessions.
void set_terminal_hooks(TerminalHooks hooks);
std::shared_ptr<const TerminalHooks> terminal_hooks();

}  // namespace movane::terminal
