/*
 * Turns an agent's role, folders, port and token into what its command-line program starts with:
 * prompt text, endpoint URL, config file and argument list. provider_agent_args lays out the list
 * for each provider, then add_model_arg and add_yolo_args edit that same vector, relying on where
 * it put the prompt and --sandbox. The model has to go in before the YOLO flags, because for Codex
 * and Kiro add_model_arg takes the last argument to be the prompt. Only the config file touches
 * the disk; the rest builds strings.
 */
#include "team/agent_command.h"

#include "team/tools_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "models/role_tools.h"
#include "platform/process_pipe.h"
#include "platform/unicode.h"
#include "json/compact.h"

namespace movane::team {
namespace {

std::string json_text(const nlohmann::json& value) { return json::compact_text(value); }

// \uXXXX, or \UXXXXXXXX beyond the Basic Multilingual Plane.
std::string unicode_escape(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
  return buf;
}

// One TOML override trusting both folders. Codex ignores the dotted form
// projects."<path>".trust_level, and a second projects= override replaces the first, so both
// folders stand in one inline table; a repeated key would make the whole value invalid TOML.
// The paths are quoted as JSON, which TOML reads alike.
std::string trust_setting(const std::string& project_path, const std::string& cwd) {
  std::string out = "projects={" + json_text(project_path) + "={trust_level=\"trusted\"}";
  if (cwd != project_path) out += "," + json_text(cwd) + "={trust_level=\"trusted\"}";
  return out + "}";
}

Status write_private_file(const std::string& path, const std::string& bytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_TRUNC
  // empties an existing file at once, so a later failure leaves it empty or partly written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::system_error_text(errno));
  platform::PipeEnd owned(fd);
  // The mode passed to open counts only for a file it creates. One that already exists keeps its
  // old mode, so it is narrowed here, before the first byte is written.
  if (::fchmod(fd, 0600) != 0) return fail(platform::system_error_text(errno));
  std::size_t done = 0;
  // write may take fewer bytes than it was offered, so done marks where the next call resumes; an
  // interrupted call is repeated from the same offset.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::system_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string toml_string(const std::string& text) {
  // The decoding below reads the continuation bytes after i without a bounds check, which holds
  // only because the text is made well-formed first.
  std::string valid = platform::valid_utf8(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size();) {
    auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x80) {
      ++i;
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7F) {
        out += unicode_escape(byte);
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    // Escaped, so that the argument stays ASCII whatever the reader's locale.
    std::size_t n = platform::utf8_sequence_length(valid, i);
    char32_t cp = byte & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out += unicode_escape(cp);
    i += n;
  }
  return out + "\"";
}

std::string writable_roots_setting(const std::vector<std::string>& roots) {
  std::string out = "sandbox_workspace_write.writable_roots=[";
  // Quoting each folder keeps a comma, bracket or quote in its name from ending the entry early.
  // No folders gives an empty array, which is still valid TOML.
  for (std::size_t i = 0; i < roots.size(); ++i) out += (i ? "," : "") + toml_string(roots[i]);
  return out + "]";
}

std::string endpoint_base_url(std::uint16_t port, const std::string& agent_id) {
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp/" + agent_id;
}

std::string endpoint_url(std::uint16_t port, const std::string& agent_id, const std::string& token) {
  // Both the id and the token go in as they stand, with no percent-encoding, so they must already
  // be fit for a URL.
  return endpoint_base_url(port, agent_id) + "?t=" + token;
}

Status write_mcp_config(const std::string& path, const std::string& url) {
  // A braced list of pairs that start with a string becomes a JSON object, hence the doubled
  // braces at each level. The URL may carry the token, which is why the file goes through
  // write_private_file.
  nlohmann::ordered_json config = {{"mcpServers", {{"tarvix", {{"type", "http"}, {"url", url}}}}}};
  return write_private_file(path, json::compact_text(config));
}

std::string build_role_prompt(const std::string& role, const std::string& project_name, const std::string& goal,
                              const store::Task* task, const std::string& prompt) {
  // goal is used for a leader only and task for a worker only; a worker without a task gets an
  // empty id instead of a null dereference. Any other role gets prompt back unchanged.
  if (role == "leader")
    return "You are the team leader for " + project_name +
           ". Use Movane MCP get_board and get_memory first. Save durable decisions and verified project facts "
           "using remember_project; never store credentials. Plan the goal into scoped tasks with dependencies, "
           "request_worker for delegation, monitor reports, and review each worker's diff before request_merge. "
           "Workers implement changes; coordinate and review. While awaiting approvals or workers, call "
           "wait_for_updates using the latest board revision and continue until the goal is delivered or the user "
           "stops you. Use board.settings.yolo: when enabled, requests execute automatically; otherwise await user "
           "approval. Do not claim work is done before it is verified. Goal: " +
           goal + "\n" + prompt;
  if (role == "worker")
    return "You are the worker for task " + (task ? task->id : std::string()) +
           " in an isolated Git worktree. Call get_my_task and get_memory. Stay inside the assigned scope and "
           "preserve others' changes. Use report_progress, ask_leader for blockers, and complete_task with a summary "
           "and test results when ready for review. Commit your own changes before completion; do not merge or "
           "push. " +
           prompt;
  return prompt;
}

std::string build_agent_prompt(const std::string& role_text, const std::string& project_name,
                               const std::string& project_path, const std::string& cwd) {
  return role_text + "\n" + index_tool_guidance() + "\nSelected project: " + project_name +
         "\nProject directory: " + project_path + "\nYour working directory: " + cwd +
         "\nWork only on this project. Do not inspect sibling projects or use another project's directory. Workers "
         "use a verified Git worktree belonging to this project.";
}

std::vector<std::string> codex_mcp_args(const std::string& base_url, const std::string& role) {
  // The whole server entry is one argument after "-c". A JSON string or array of strings also
  // reads as TOML, so json_text can quote the URL and the tool list. The entry names only the
  // token's variable; agent_environment supplies its value.
  return {"-c", "mcp_servers.tarvix={url=" + json_text(base_url) + ",bearer_token_env_var=\"" + kCodexTokenEnv +
                    "\",required=true,default_tools_approval_mode=\"approve\",enabled_tools=" +
                    json_text(models::role_tool_names(role)) + "}"};
}

std::vector<std::string> provider_agent_args(const std::string& provider, const std::vector<std::string>& leading,
                                             const std::string& agent_id, const std::string& base_url,
                                             const std::string& prompt, const std::string& mcp_path,
                                             const std::string& role, const std::vector<std::string>& writable_roots) {
  // The leading arguments stay in front. Kiro and Codex get the prompt as the very last argument,
  // which add_model_arg depends on; the remaining branch puts it before its flags.
  std::vector<std::string> args = leading;
  auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  if (provider == "Kiro") {
    add({"chat", "--v3", "--agent", "movane-" + agent_id, "--require-mcp-startup", prompt});
  } else if (provider == "Codex") {
    auto mcp = codex_mcp_args(base_url, role);
    args.insert(args.end(), mcp.begin(), mcp.end());
    add({"--no-daemon", "-c", writable_roots_setting(writable_roots), "--sandbox",
         role == "leader" ? "read-only" : "workspace-write", prompt});
  } else {
    add({prompt, "--mcp-config", mcp_path});
    if (role == "leader") add({"--disallowedTools", "Edit,Write,NotebookEdit"});
  }
  return args;
}

void add_model_arg(const std::string& provider, std::vector<std::string>& args, const std::string& model) {
  if (model.empty()) return;
  // Here the prompt is not last, so the flag can simply be appended. An empty list takes this path
  // too, since end() - 1 below needs at least one element.
  if (provider == "Claude Code" || args.empty()) {
    args.insert(args.end(), {"--model", model});
    return;
  }
  // Slips the pair in just before the prompt: "--sandbox", "read-only", prompt becomes
  // "--sandbox", "read-only", "--model", model, prompt.
  args.insert(args.end() - 1, {"--model", model});
}

void add_yolo_args(const std::string& provider, std::vector<std::string>& args, const std::string& project_path,
                   const std::string& cwd) {
  if (provider == "Claude Code") {
    args.insert(args.end(), {"--dangerously-skip-permissions", "--settings", kClaudeSkipBypassWarning});
  } else if (provider == "Codex") {
    auto it = std::find(args.begin(), args.end(), "--sandbox");
    // The bypass flag takes the place of the sandbox choice made in provider_agent_args, so
    // --sandbox leaves together with its value; a value left alone would be read as a separate
    // argument.
    if (it != args.end()) args.erase(it, std::min(it + 2, args.end()));
    args.insert(args.end(), {"--dangerously-bypass-approvals-and-sandbox", "-c", "features.hooks=false", "-c",
                             trust_setting(project_path, cwd)});
  } else if (provider == "Kiro") {
    args.push_back("--trust-all-tools");
  }
}

}  // namespace movane::team
