/*
 * Turns the raw target and header text of a request into a yes or no on whether it may reach an
 * agent. parse_target cuts the target into undecoded views of the caller's string, which must
 * outlive them; decode_query turns the query part into the map that presented_token falls back on,
 * and token_admits compares the token found with the session's. Only token_admits touches shared
 * state, the session registry, and it does so under that registry's lock.
 */
#include "team_server/admission.h"

#include <cctype>

#include "platform/unicode.h"
#include "team/registry.h"

namespace movane::team_server {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool visible_or_tab(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// `lower` must already be lower case, since only `text` is folded. The cast is needed because
// tolower is undefined for negative char values.
bool is_lower_equal(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

}  // namespace

// "/mcp/a%2Fb?t=x" gives the segment "a%2Fb" and the query "t=x"; "/mcp/" and "/mcp/a/b" stay
// not_found. The query is filled in either way.
Target parse_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) t.query = target.substr(q + 1);
  constexpr std::string_view prefix = "/mcp/";
  if (path.substr(0, prefix.size()) != prefix) return t;
  std::string_view segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return t;
  t.route = Route::mcp;
  t.segment = segment;
  return t;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, "A". Decoded output is not scanned again, so "%2541" yields
    // "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    // Plus signs turn into spaces before percent-decoding, so that an encoded "%2B" still comes
    // out as a plus.
    for (char& c : plus)
      if (c == '+') c = ' ';
    return platform::valid_utf8(percent_decode(plus));
  };
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = decode(pair.substr(0, eq));
    // Only the first "=" separates, so "t=a=b" gives "a=b"; a key without "=" gets an empty value.
    out[key] = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> presented_token(const std::optional<std::string_view>& authorization,
                                           const std::map<std::string, std::string>& query) {
  constexpr std::string_view scheme = "Bearer ";
  // A header with other bytes, or with another scheme, is passed over and the query is tried. A
  // Bearer header wins over the query even when its token is empty.
  if (authorization && visible_or_tab(*authorization)) {
    if (authorization->substr(0, scheme.size()) == scheme) return std::string(authorization->substr(scheme.size()));
    // The parser strips the trailing blank of "Bearer " as optional white space: still an empty token.
    if (*authorization == scheme.substr(0, scheme.size() - 1)) return std::string();
  }
  auto it = query.find("t");
  if (it != query.end()) return it->second;
  return std::nullopt;
}

bool same_secret(std::string_view expected, std::string_view presented) {
  // Time depends only on the expected token's length, never on where the bytes differ.
  unsigned char diff = expected.size() == presented.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Missing bytes read as 0 to keep the loop at full length; `diff` already started at 1 in that
    // case, so the padding cannot produce a match.
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(expected[i]) ^ p;
  }
  return diff == 0;
}

bool token_admits(const std::string& agent_id, const std::optional<std::string>& token) {
  // Held until the comparison is done, because `session` points into the registry's map.
  auto reg = team::lock_team_registry();
  const team::AgentSession* session = team::find_session(reg.map, agent_id);
  if (!session || !token) return false;
  return same_secret(session->token, *token);
}

bool host_names_endpoint(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  // The port must be spelled out and something must precede it: for 8080, "LocalHost:8080" passes,
  // while "localhost" and ":8080" fail.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || is_lower_equal(host, "localhost");
}

// A list such as "gzip, chunked" fails, as does an empty value.
bool is_plain_chunked(std::string_view coding) {
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  return is_lower_equal(coding, "chunked");
}

}  // namespace movane::team_server
