#pragma once
// The claims of a JSON Web Token, read without verifying it: the token is only ever sent
// back to its issuer, and its claims only label what the user sees.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace movane::codex {

// Strict unpadded base64url (RFC 4648 section 5): nothing on a character outside the
// alphabet, an impossible length, or non-zero unused bits.
std::optional<std::string> decode_base64url(const std::string& text);

// The JSON value of the token's middle segment (trailing "=" ignored), or nothing.
std::optional<nlohmann::json> decode_jwt_payload(const std::string& token);

}  // namespace movane::codex
