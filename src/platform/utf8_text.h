#pragma once
// Counting and cutting UTF-8 text by Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace movane::platform {

// Number of scalar values (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

// The first `count` scalar values of the text.
std::string utf8_prefix(std::string_view text, std::size_t count);

// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace movane::platform
