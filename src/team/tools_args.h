#pragma once
// Readers of a tool call's arguments. Members are looked up by exact key; arguments that are
// not an object have no members.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::team {

// The member under `key`, or null when absent or when `args` is not an object.
const nlohmann::json* arg_member(const nlohmann::json& args, const std::string& key);

// A string member trimmed, 1 to 16000 bytes ("{key} is required (maximum 16000 characters)").
Result<std::string> required_text_arg(const nlohmann::json& args, const std::string& key);

// A string member as given; anything else is the empty text.
std::string optional_text_arg(const nlohmann::json& args, const std::string& key);

// The string elements of an array member, in order; anything else is the empty list.
std::vector<std::string> string_list_arg(const nlohmann::json& value);

// A member written as a non-negative whole number; anything else is absent.
std::optional<std::uint64_t> count_arg(const nlohmann::json& args, const std::string& key);

}  // namespace movane::team
