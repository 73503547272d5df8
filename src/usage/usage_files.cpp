/*
 * Finds configuration folders from the environment and reads JSON whose shape is not guaranteed. A
 * missing or mistyped value becomes an empty optional or a null pointer, and the pointer-taking
 * helpers accept null, so lookups can be chained and checked once at the end.
 */
#include "usage/usage_files.h"

#include <nlohmann/json.hpp>

#include "json/bounded.h"

#include "platform/unicode.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace movane::usage {

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> config_folder(const char* variable, const char* fallback) {
  // The variable wins when set, so HOME is not needed then.
  if (const char* set = std::getenv(variable)) return std::filesystem::path(set);
  auto home = home_folder();
  if (!home) return std::nullopt;
  // `fallback` must be relative; joining an absolute path would discard the home folder.
  return *home / fallback;
}

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit on `text`, not on `in`, so it passes here and the parser gets
  // empty text.
  if (in.bad()) return std::nullopt;
  return movane::json::parse_bounded(text.str());
}

std::string trim_white_space(const std::string& text) { return std::string(platform::trim_white_space(text)); }

// The result points into `value` and is valid only while that document lives unchanged.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const nlohmann::json* member(const nlohmann::json* value, const char* key) {
  return value ? member(*value, key) : nullptr;
}

std::optional<std::int64_t> as_i64(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  // is_number_integer is also true for unsigned values, so those are excluded here and
  // range-checked below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more gives nothing instead of
    // wrapping negative. Floating-point numbers such as 5.0 give nothing too.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::string> as_string(const nlohmann::json* value) {
  // Nothing is converted: the number 5 does not become "5".
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace movane::usage
