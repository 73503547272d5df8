/*
 * Removes a secret from text, whole or cut off at the end, and shortens text without splitting a
 * UTF-8 character. Each function returns a new string.
 */
#include "platform/redact.h"

namespace movane::platform {

std::string redact_secret(std::string_view text, std::string_view secret) {
  // An empty secret would match at every position without advancing.
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t found = text.find(secret, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(kRedacted);
    at = found + secret.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string drop_partial_secret(std::string_view text, std::string_view secret) {
  // At most one byte less than the secret, since a complete one is redact_secret's task.
  std::size_t longest = std::min(text.size(), secret.size() > 0 ? secret.size() - 1 : 0);
  // The longest match must win: with secret "aab", "xaa" becomes "x", while trying one byte first
  // would leave "xa".
  for (std::size_t n = longest; n > 0; --n) {
    if (text.substr(text.size() - n) == secret.substr(0, n)) return std::string(text.substr(0, text.size() - n));
  }
  return std::string(text);
}

std::string utf8_byte_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace movane::platform
