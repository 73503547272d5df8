#pragma once
// Unicode properties of UTF-8 text (ICU).
#include <string>
#include <string_view>

namespace movane::platform {

// Removes White_Space characters from both ends, nothing inside.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping (so "İ" becomes two code points, "ẞ" becomes "ß").
std::string to_lower_full(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Number of scalar values (continuation bytes not counted).
std::size_t utf8_length(std::string_view text);

// The first `count` scalar values of the text.
std::string utf8_prefix(std::string_view text, std::size_t count);

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

}  // namespace movane::platform
