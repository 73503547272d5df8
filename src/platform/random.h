#pragma once
// Identifiers and secrets from the system random source.
#include <string>

namespace movane::platform {

// Lower-case UUID version 4 text with hyphens (36 characters).
std::string new_uuid_v4();

// 32 lower-case hexadecimal digits (128 random bits).
std::string new_token();

}  // namespace movane::platform
