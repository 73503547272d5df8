#include "models/json_lines.h"

namespace movane::models {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status write_json_line(platform::PipeWriter& writer, const nlohmann::json& value) {
  return writer.write_all(compact_json(value) + "\n");
}

namespace {

// Copying and writing values recurse once per level; a line of a million brackets from a
// child must not be able to exhaust a reader thread's stack.
constexpr int kMaxDepth = 512;

bool nesting_within_limit(const std::string& line) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : line) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json_line(const std::string& line) {
  if (!nesting_within_limit(line)) return std::nullopt;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool has_id(const nlohmann::json& value, std::uint64_t n) {
  if (!value.is_object()) return false;
  auto it = value.find("id");
  return it != value.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == n;
}

}  // namespace movane::models
