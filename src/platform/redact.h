#pragma once
// Keeping secrets (agent tokens, credentials) out of everything shown, logged or stored.
#include <string>
#include <string_view>

namespace movane::platform {

inline constexpr const char* kRedacted = "[redacted]";

// Every occurrence of the secret, left to right without overlaps, replaced by "[redacted]".
std::string redact_secret(std::string_view text, std::string_view secret);

// For a text that was cut or is still growing: the text without a trailing piece that could
// be the start of the secret, so no part of it survives the cut.
std::string drop_partial_secret(std::string_view text, std::string_view secret);

// The first `max_bytes` of a text, cut back to a character boundary.
std::string utf8_byte_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace movane::platform
