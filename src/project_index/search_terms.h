#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace movane::project_index {

// Lower-case, distinct search terms: identifier parts (camel and snake case split) first,
// then whole words; noise words and one-letter terms dropped; at most `max_count`.
std::vector<std::string> tokenize_search_terms(std::string_view text, std::size_t max_count);

// All of them, joined with single spaces: what a chunk's search row holds.
std::string search_terms_text(std::string_view text);

}  // namespace movane::project_index
