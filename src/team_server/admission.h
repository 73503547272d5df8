#pragma once
// The checks of a POST to /mcp/{agent} that need no HTTP library: the route, the query, which
// token was presented and whether it is the agent's.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace movane::team_server {

enum class Route { mcp, not_found };

// Splits the request target into route, the raw agent segment and the raw query.
struct Target {
  Route route = Route::not_found;
  std::string_view segment;
  std::string_view query;
};
Target parse_target(std::string_view target);

// Percent-decodes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded pairs; the last value of a repeated key wins.
std::map<std::string, std::string> decode_query(std::string_view query);

// The token of a usable "Bearer " Authorization value, else the query's "t", else none.
std::optional<std::string> presented_token(const std::optional<std::string_view>& authorization,
                                           const std::map<std::string, std::string>& query);

// Whether the agent has a live session whose token equals the presented one (constant time).
bool token_admits(const std::string& agent_id, const std::optional<std::string>& token);

bool same_secret(std::string_view expected, std::string_view presented);

}  // namespace movane::team_server
