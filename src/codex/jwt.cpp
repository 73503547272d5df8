/*
 * Cuts the middle segment out of a token, decodes it with the URL-safe base64 alphabet and parses
 * the resulting bytes as depth-limited JSON. A failure at any of these steps gives nothing.
 */
#include "codex/jwt.h"

#include <nlohmann/json.hpp>

#include "json/bounded.h"

namespace movane::codex {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64url(const std::string& text) {
  // Four characters carry three bytes; a remainder of one would hold 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Consumed bits run off the top of the unsigned value. At most 6 are pending here, so no more
    // than 12 are in use.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // The bits left over after the last whole byte must be zero.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> decode_jwt_payload(const std::string& token) {
  auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  // Without a second dot the piece runs to the end of the token.
  std::string piece = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (!piece.empty() && piece.back() == '=') piece.pop_back();
  auto bytes = decode_base64url(piece);
  if (!bytes) return std::nullopt;
  return movane::json::parse_bounded(*bytes);
}

}  // namespace movane::codex
