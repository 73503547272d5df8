/*
 * Turns a JSON value into a LaunchInput, accepting either an object keyed by field name or an
 * array read by position. Both shapes pass each value through one per-field reader, so type checks
 * and refusal texts are the same for either. The first refusal ends the reading and no partly
 * filled result is returned. Only types and presence are checked here: an empty provider or role
 * passes.
 */
#include "team/launch_input.h"

#include <array>

namespace movane::team {
namespace {

using Describe = std::function<std::string(const nlohmann::ordered_json&)>;

Status read_string(const nlohmann::ordered_json& v, const Describe& describe, std::string& out) {
  if (!v.is_string()) return fail("invalid type: " + describe(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}

Status read_optional(const nlohmann::ordered_json& v, const Describe& describe, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  TRY(read_string(v, describe, text));
  out = std::move(text);
  return {};
}

// The numbers serve three ends: index into kNames, position in the array form and slot in `seen`.
// A new field must take the same place in both lists, with field_count last.
enum Field { project_id, provider, model, role, task_id, session_id, prompt, field_count };
constexpr std::array<const char*, field_count> kNames = {"projectId", "provider",  "model", "role",
                                                         "taskId",    "sessionId", "prompt"};

Status read_field(int field, const nlohmann::ordered_json& v, const Describe& describe, LaunchInput& in) {
  switch (field) {
    case project_id:
      return read_string(v, describe, in.project_id);
    case provider:
      return read_string(v, describe, in.provider);
    case model:
      return read_optional(v, describe, in.model);
    case role:
      return read_string(v, describe, in.role);
    case task_id:
      return read_optional(v, describe, in.task_id);
    case session_id:
      return read_optional(v, describe, in.session_id);
    // Only prompt is left for this branch, so a new enumerator without its own case would
    // overwrite the prompt.
    default:
      return read_string(v, describe, in.prompt);
  }
}

Result<LaunchInput> read_object(const nlohmann::ordered_json& value, const Describe& describe) {
  LaunchInput in;
  std::array<bool, field_count> seen{};
  for (const auto& [key, v] : value.items()) {
    for (int f = 0; f < field_count; ++f) {
      if (key != kNames[f]) continue;
      TRY(read_field(f, v, describe, in));
      seen[f] = true;
    }
  }
  // The optional keys stay empty when absent, and so does prompt, though a null prompt is refused
  // as not a string.
  for (int f : {project_id, provider, role})
    if (!seen[f]) return fail(std::string("missing field `") + kNames[f] + "`");
  return in;
}

Result<LaunchInput> read_array(const nlohmann::ordered_json& value, const Describe& describe) {
  // Prompt comes last and may be left out: six values fill indexes 0 to 5, up to sessionId.
  if (value.size() < 6)
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct LaunchInput with 7 elements");
  LaunchInput in;
  for (std::size_t f = 0; f < value.size() && f < field_count; ++f)
    TRY(read_field(static_cast<int>(f), value[f], describe, in));
  // Checked after the fields, so among eight values a wrongly typed one is reported before the
  // length.
  if (value.size() > field_count)
    return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  return in;
}

}  // namespace

Result<LaunchInput> read_launch_input(const nlohmann::ordered_json& value, const Describe& describe) {
  if (value.is_object()) return read_object(value, describe);
  if (value.is_array()) return read_array(value, describe);
  return fail("invalid type: " + describe(value) + ", expected struct LaunchInput");
}

}  // namespace movane::team
