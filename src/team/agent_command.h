#pragma once
// What a terminal agent starts with: its prompt, its tool-endpoint configuration and the
// provider's argument list for its role, model and YOLO mode.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::team {

// Codex reads the endpoint token from this variable of its environment (bearer_token_env_var),
// so the token never stands on a command line that other local users can read.
inline constexpr const char* kCodexTokenEnv = "MOVANE_MCP_TOKEN";

// Claude Code's own settings layer that skips its Bypass Permissions warning screen, whose
// default answer ends the program.
inline constexpr const char* kClaudeSkipBypassWarning = R"({"skipDangerousModePermissionPrompt":true})";

// "http://127.0.0.1:{port}/mcp/{agentId}", and the same with "?t={token}".
std::string endpoint_base_url(std::uint16_t port, const std::string& agent_id);
std::string endpoint_url(std::uint16_t port, const std::string& agent_id, const std::string& token);

// Writes {"mcpServers":{"tarvix":{"type":"http","url":...}}}, readable by the user alone.
Status write_mcp_config(const std::string& path, const std::string& url);

std::string build_role_prompt(const std::string& role, const std::string& project_name, const std::string& goal,
                              const store::Task* task, const std::string& prompt);
std::string build_agent_prompt(const std::string& role_text, const std::string& project_name,
                               const std::string& project_path, const std::string& cwd);

// "-c" and the tarvix server entry; `base_url` carries no token: the child's environment
// holds it under kCodexTokenEnv.
std::vector<std::string> codex_mcp_args(const std::string& base_url, const std::string& role);

// A TOML basic string of the text: quotes, backslashes, control and non-ASCII characters escaped
// (ill-formed UTF-8, which TOML cannot hold, as U+FFFD).
std::string toml_string(const std::string& text);

// "sandbox_workspace_write.writable_roots=[...]" naming the folders.
std::string writable_roots_setting(const std::vector<std::string>& roots);

// `url` is the full endpoint address (for Kiro and Claude Code it stays off the command line);
// `base_url` the address without the token, for Codex; `writable_roots` the folders a
// sandboxed Codex may write besides its working folder.
std::vector<std::string> provider_agent_args(const std::string& provider, const std::vector<std::string>& leading,
                                             const std::string& agent_id, const std::string& base_url,
                                             const std::string& prompt, const std::string& mcp_path,
                                             const std::string& role,
                                             const std::vector<std::string>& writable_roots = {});
void add_model_arg(const std::string& provider, std::vector<std::string>& args, const std::string& model);
void add_yolo_args(const std::string& provider, std::vector<std::string>& args, const std::string& project_path,
                   const std::string& cwd);

}  // namespace movane::team
