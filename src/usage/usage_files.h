#pragma once
// Reading the providers' own credential files and replies.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace movane::usage {

// The user's home folder: HOME when set (used as it is).
std::optional<std::filesystem::path> home_folder();

// `variable` when set (used unchanged), else the home folder joined with `fallback`.
std::optional<std::filesystem::path> config_folder(const char* variable, const char* fallback);

// The file parsed as JSON; nothing when missing, unreadable or not UTF-8 JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// The text without Unicode white space at either end.
std::string trim_white_space(const std::string& text);

// The member `key` of an object, or null when `value` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, const char* key);
const nlohmann::json* member(const nlohmann::json* value, const char* key);

// An integer within the signed 64-bit range (fractional numbers are not integers).
std::optional<std::int64_t> as_i64(const nlohmann::json* value);
// A string member, copied.
std::optional<std::string> as_string(const nlohmann::json* value);

}  // namespace movane::usage
