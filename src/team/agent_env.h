#pragma once
// The variables an agent's program gets on top of the environment it inherits.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace movane::team {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The user's NO_PROXY and no_proxy entries, merged in order without repeats, with 127.0.0.1
// and localhost added when missing: the agent's calls to the loopback endpoint carry its
// token, so they must never go through a proxy.
std::string loopback_no_proxy(const std::optional<std::string>& upper, const std::optional<std::string>& lower);

// NO_PROXY and no_proxy (both spellings: programs read one or the other) for every provider,
// and the endpoint token for Codex, which reads it from its environment.
EnvVars agent_environment(const std::string& provider, const std::string& token);

}  // namespace movane::team
