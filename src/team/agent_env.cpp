/*
 * Builds the proxy exceptions and, for Codex, the token variable that an agent's program is
 * started with. Entries from both spellings and the loopback names pass through one de-duplicating
 * list, so the order of the add_entries calls is the order of the result.
 */
#include "team/agent_env.h"

#include <algorithm>

#include "platform/path_lookup.h"
#include "platform/unicode.h"
#include "team/agent_command.h"

namespace movane::team {
namespace {

void add_entries(std::vector<std::string>& entries, const std::optional<std::string>& value) {
  if (!value) return;
  std::size_t start = 0;
  // For "a, ,b,a" this adds a and b: blanks are trimmed, empty pieces dropped and exact repeats
  // skipped. The last piece sets start to size + 1, which ends the loop.
  while (start <= value->size()) {
    std::size_t end = value->find(',', start);
    if (end == std::string::npos) end = value->size();
    std::string entry(platform::trim_white_space(std::string_view(*value).substr(start, end - start)));
    if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end())
      entries.push_back(std::move(entry));
    start = end + 1;
  }
}

}  // namespace

std::string loopback_no_proxy(const std::optional<std::string>& upper, const std::optional<std::string>& lower) {
  std::vector<std::string> entries;
  add_entries(entries, upper);
  add_entries(entries, lower);
  add_entries(entries, std::string("127.0.0.1,localhost"));
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : ",") + entry;
  return out;
}

EnvVars agent_environment(const std::string& provider, const std::string& token) {
  std::string no_proxy = loopback_no_proxy(platform::env_var("NO_PROXY"), platform::env_var("no_proxy"));
  EnvVars vars = {{"NO_PROXY", no_proxy}, {"no_proxy", no_proxy}};
  if (provider == "Codex") vars.emplace_back(kCodexTokenEnv, token);
  return vars;
}

}  // namespace movane::team
