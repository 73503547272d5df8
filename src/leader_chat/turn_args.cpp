/*
 * Builds the argument list for one leader turn. leader_turn_args starts from the caller's leading
 * arguments, appends a provider's fixed set, lets add_model_arg apply the model, and last adjusts
 * approvals when yolo is set. Kiro leaves early with two arguments, and a provider that is neither
 * Kiro nor Codex gets the Claude Code set.
 */
#include "leader_chat/turn_args.h"

#include "models/role_tools.h"
#include "team/agent_command.h"

namespace movane::leader_chat {

std::string claude_allowed_tools() {
  std::string out;
  for (const auto& name : models::role_tool_names("leader")) {
    // The separator goes in before every name but the first, so names a and b give
    // mcp__tarvix__a,mcp__tarvix__b and an empty list gives an empty string.
    if (!out.empty()) out += ",";
    out += "mcp__tarvix__" + name;
  }
  return out;
}

namespace {

std::vector<std::string> claude_args(const TurnArgsInput& in) {
  return {"--print",
          "--verbose",
          "--output-format",
          "stream-json",
          "--strict-mcp-config",
          "--mcp-config",
          in.config_path,
          "--permission-mode",
          "default",
          "--disallowedTools",
          "Bash,Read,Grep,Glob,Edit,Write,NotebookEdit,Agent,Task,WebFetch,WebSearch",
          "--allowedTools",
          claude_allowed_tools()};
}

std::vector<std::string> codex_args(const TurnArgsInput& in) {
  std::vector<std::string> a = {"--no-daemon", "exec"};
  auto mcp = team::codex_mcp_args(in.endpoint_url, "leader");
  a.insert(a.end(), mcp.begin(), mcp.end());
  // The closing - tells codex exec to read the prompt from standard input, where run_leader_turn
  // writes it.
  a.insert(a.end(), {"--ignore-user-config",
                     "-c",
                     "features.apps=false",
                     "-c",
                     "features.plugins=false",
                     "-c",
                     "features.hooks=false",
                     "--json",
                     "--color",
                     "never",
                     "--skip-git-repo-check",
                     "--sandbox",
                     "read-only",
                     "-c",
                     "features.shell_tool=false",
                     "-c",
                     "web_search=\"disabled\"",
                     "--cd",
                     in.cwd,
                     "-"});
  return a;
}

}  // namespace

std::vector<std::string> leader_turn_args(const TurnArgsInput& in) {
  std::vector<std::string> args = in.leading;
  if (in.provider == "Kiro") {
    args.insert(args.end(), {"acp", "--agent-engine=v3"});
    return args;
  }
  bool codex = in.provider == "Codex";
  auto own = codex ? codex_args(in) : claude_args(in);
  args.insert(args.end(), own.begin(), own.end());
  team::add_model_arg(codex ? "Codex" : "Claude Code", args, in.model);
  if (!in.yolo) return args;
  if (codex) {
    // Inserting before the last argument keeps that argument last.
    args.insert(args.end() - 1, {"-c", "approval_policy=\"never\""});
  } else {
    // The value after the flag is replaced in place, so default becomes bypassPermissions; the
    // bound i + 1 < size keeps that write inside the list.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--permission-mode") {
        args[i + 1] = "bypassPermissions";
        break;
      }
    }
    args.insert(args.end(), {"--dangerously-skip-permissions", "--settings", team::kClaudeSkipBypassWarning});
  }
  return args;
}

}  // namespace movane::leader_chat
