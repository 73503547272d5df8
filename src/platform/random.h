#pragma once
// Identifiers and secrets from the system random source.
#include <string>
#include <string_view>

namespace movane::platform {

// Lower-case UUID version 4 text with hyphens (36 characters).
std::string new_uuid_v4();

// Whether the text has the form new_uuid_v4 writes: 8-4-4-4-12 lower-case hexadecimal digits.
bool is_uuid_text(std::string_view text);

// 32 lower-case hexadecimal digits (128 random bits).
std::string new_token();

}  // namespace movane::platform
