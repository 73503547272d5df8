#pragma once
// JSON from outside (pipes of agent programs, HTTP bodies, files others write) read into a
// value. Copying, writing and comparing a value recurse once per level of nesting, so text
// nested deeper than kMaxNesting is refused before it becomes a value.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace movane::json {

// The same bound the workspace reader applies.
inline constexpr int kMaxNesting = 128;

// Calls `on` with each character of the text that stands outside a string: the structure.
template <class F>
void for_each_structural(std::string_view text, F&& on) {
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!on(c)) {
      return;
    }
  }
}

// False when arrays and objects nest deeper than `max_depth` anywhere in the text
// (brackets inside strings do not count).
bool nesting_within_limit(std::string_view text, int max_depth = kMaxNesting);

// The value of the whole text, or nothing when it is not one JSON value or nests too deep.
std::optional<nlohmann::json> parse_bounded(std::string_view text);
std::optional<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text);

}  // namespace movane::json
