/*
 * Counts brackets before nlohmann sees the text, so the depth limit holds before a value is built.
 * Both public parsers share one template and differ in the value type they ask for.
 */
#include "json/bounded.h"

namespace movane::json {

bool nesting_within_limit(std::string_view text, int max_depth) {
  int depth = 0;
  bool within = true;
  for_each_structural(text, [&](char c) {
    if (c == '[' || c == '{') {
      if (++depth > max_depth) within = false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
    // False ends the scan at the first bracket past the limit.
    return within;
  });
  return within;
}

namespace {

template <class Value>
std::optional<Value> parse_within_limit(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  // The last argument turns exceptions off: malformed text comes back as a discarded value.
  auto value = Value::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<nlohmann::json> parse_bounded(std::string_view text) { return parse_within_limit<nlohmann::json>(text); }

std::optional<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text) {
  return parse_within_limit<nlohmann::ordered_json>(text);
}

}  // namespace movane::json
