#pragma once
// One compact JSON value per line, as the agent programs speak over their pipes.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::models {

// Compact text with invalid UTF-8 replaced, so child-supplied text can never throw.
std::string compact_json(const nlohmann::json& value);

Status write_json_line(platform::PipeWriter& writer, const nlohmann::json& value);

// The parsed value, or nullopt when the line is not one JSON value (or nests deeper than
// json::kMaxNesting levels).
std::optional<nlohmann::json> parse_json_line(const std::string& line);

// True when `value` holds an unsigned integer member `key` equal to `n`.
bool has_id(const nlohmann::json& value, std::uint64_t n);

}  // namespace movane::models
