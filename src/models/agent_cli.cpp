/*
 * Locates the command that starts each coding agent by testing for files, without running
 * anything. find_agent_cli sends Kiro to its own search and looks the other names up in
 * kNpmProviders; an unlisted name fails. A result is a program plus leading arguments, which are
 * empty except when an npm script has to be started through node. agent_availability repeats the
 * search on each call and keeps only whether it succeeded.
 */
#include "models/agent_cli.h"

#include <filesystem>

#include "platform/path_lookup.h"

namespace movane::models {
namespace {

using platform::is_file;
using platform::join_path;

struct NpmProvider {
  const char* name;
  const char* executable;
  const char* script;  // under a node_modules folder
};

constexpr NpmProvider kNpmProviders[] = {
    {"Codex", "codex", "@openai/codex/bin/codex.js"},
    {"Claude Code", "claude", "@anthropic-ai/claude-code/cli.js"},
};

// The directory order decides: the first match wins, as in a shell's PATH lookup.
std::optional<std::string> first_on_path(const std::vector<std::string>& dirs, const std::string& file) {
  for (const auto& dir : dirs) {
    std::string candidate = join_path(dir, file);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> in_local_bin(const std::string& file) {
  auto home = platform::home_directory();
  if (!home) return std::nullopt;
  std::string candidate = join_path(join_path(*home, ".local/bin"), file);
  if (is_file(candidate)) return candidate;
  return std::nullopt;
}

// npm puts packages in <dir>/node_modules (a local prefix) or, for a global install
// whose bin/ is on PATH, in <prefix>/lib/node_modules beside it.
std::optional<std::string> npm_script(const std::vector<std::string>& dirs, const std::string& script) {
  for (const auto& dir : dirs) {
    for (const char* modules : {"node_modules", "../lib/node_modules"}) {
      // From /usr/local/bin the second form is /usr/local/bin/../lib/node_modules, which
      // lexically_normal shortens to /usr/local/lib/node_modules.
      std::string candidate = join_path(join_path(dir, modules), script);
      if (is_file(candidate)) return std::filesystem::path(candidate).lexically_normal().string();
    }
  }
  return std::nullopt;
}

Result<AgentCli> find_npm_provider(const NpmProvider& p) {
  auto dirs = platform::path_directories();
  if (auto found = first_on_path(dirs, p.executable)) return AgentCli{*found, {}};
  if (auto found = in_local_bin(p.executable)) return AgentCli{*found, {}};
  // Last resort: the package's script is usable only with node on PATH, and is passed as node's
  // first argument.
  if (auto node = first_on_path(dirs, "node")) {
    if (auto script = npm_script(dirs, p.script)) return AgentCli{*node, {*script}};
  }
  return fail(std::string(p.name) +
              " is not installed or is not on PATH. Install its CLI and sign in, then "
              "restart Movane.");
}

}  // namespace

Result<std::string> find_kiro_cli() {
  if (auto found = first_on_path(platform::path_directories(), "kiro-cli")) return *found;
  if (auto found = in_local_bin("kiro-cli")) return *found;
  return fail(
      "Kiro CLI was not found on PATH or in its standard install locations. Install the CLI "
      "from the Kiro website, then check the connection again.");
}

Result<AgentCli> find_agent_cli(const std::string& provider) {
  if (provider == "Kiro") return AgentCli{TRY(find_kiro_cli()), {}};
  for (const auto& p : kNpmProviders) {
    if (provider == p.name) return find_npm_provider(p);
  }
  return fail("Unsupported coding agent");
}

nlohmann::json agent_availability() {
  nlohmann::json out = nlohmann::json::object();
  // A failed search becomes false and its message is dropped, so the object has an entry for each
  // of the three names.
  for (const char* provider : {"Codex", "Claude Code", "Kiro"}) out[provider] = find_agent_cli(provider).ok();
  return out;
}

}  // namespace movane::models
