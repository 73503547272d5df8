#pragma once
// The checks of a POST to /mcp/{agent} that need no HTTP library: the route, the query, which
// token was presented and whether it is the agent's.
#include <cstdint>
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

// Whether a Host value is "127.0.0.1:{port}" or "localhost:{port}": a page that rebinds its
// DNS name to 127.0.0.1 still sends its own name.
bool host_names_endpoint(std::string_view host, std::uint16_t port);

// Whether a Transfer-Encoding value is "chunked" alone, the only coding the endpoint reads
// (any other would be read as if it were plain).
bool is_plain_chunked(std::string_view coding);

}  // namespace movane::team_server
