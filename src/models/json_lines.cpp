/*
 * Turns JSON values into single lines for a child's pipe, parses the lines that come back, and
 * matches a reply to its request number.
 */
#include "models/json_lines.h"

#include "json/bounded.h"
#include "json/compact.h"

namespace movane::models {

std::string compact_json(const nlohmann::json& value) { return json::compact_text(value); }

Status write_json_line(platform::PipeWriter& writer, const nlohmann::json& value) {
  return writer.write_all(compact_json(value) + "\n");
}

std::optional<nlohmann::json> parse_json_line(const std::string& line) { return movane::json::parse_bounded(line); }

bool has_id(const nlohmann::json& value, std::uint64_t n) {
  if (!value.is_object()) return false;
  auto it = value.find("id");
  // A signed negative, fractional or string id never matches, so {"id": "2"} is not request 2.
  return it != value.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == n;
}

}  // namespace movane::models
