#pragma once
// Compact JSON text of an nlohmann value. Child output and file contents can carry invalid
// UTF-8, on which a plain dump() throws: such bytes are written as U+FFFD instead.
#include <string>

#include <nlohmann/json.hpp>

namespace movane::json {

std::string compact_text(const nlohmann::json& value);
std::string compact_text(const nlohmann::ordered_json& value);

}  // namespace movane::json
