#pragma once
// The command line of one headless leader turn, per provider.
#include <string>
#include <vector>

namespace movane::leader_chat {

struct TurnArgsInput {
  std::string provider;
  std::vector<std::string> leading;  // the program's leading arguments
  std::string config_path;           // agents/<agentId>/mcp.json
  std::string endpoint_url;          // without the token: Codex reads it from its environment
  std::string cwd;
  std::string model;
  bool yolo = false;
};

std::vector<std::string> leader_turn_args(const TurnArgsInput& in);

// The leader's tools as Claude Code names them, comma-separated.
std::string claude_allowed_tools();

}  // namespace movane::leader_chat
