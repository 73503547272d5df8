#pragma once
// The command line of one headless leader turn, per provider.
#include <string>
#include <vector>

namespace movane::leader_chat {

// Codex reads the endpoint token from this variable of its environment, so the token never
// stands on a command line that other local users can read.
inline constexpr const char* kCodexTokenEnv = "MOVANE_AGENT_TOKEN";

struct TurnArgsInput {
  std::string provider;
  std::vector<std::string> leading;  // the program's leading arguments
  std::string config_path;           // agents/<agentId>/mcp.json
  std::string endpoint_url;          // without the token
  std::string cwd;
  std::string model;
  bool yolo = false;
};

std::vector<std::string> leader_turn_args(const TurnArgsInput& in);

// "-c" and the tarvix server entry for Codex, with the role's tools.
std::vector<std::string> codex_mcp_args(const std::string& url, const std::string& role);

// "--model" and the model: at the end for Claude Code, before the last argument otherwise.
void add_model_arg(const std::string& provider, std::vector<std::string>& args, const std::string& model);

// The leader's tools as Claude Code names them, comma-separated.
std::string claude_allowed_tools();

}  // namespace movane::leader_chat
