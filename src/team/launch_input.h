#pragma once
// What a launch is asked to start.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::team {

struct LaunchInput {
  std::string project_id;
  std::string provider;
  std::optional<std::string> model;
  std::string role;
  std::optional<std::string> task_id;
  std::optional<std::string> session_id;
  std::string prompt;
};

// Reads an object (unknown keys skipped, null as absent for the optional keys) or an array of
// six or seven values in declared order. `describe` names a JSON value in refusals
// ("invalid type: {}, expected a string").
Result<LaunchInput> read_launch_input(const nlohmann::ordered_json& value,
                                      const std::function<std::string(const nlohmann::ordered_json&)>& describe);

}  // namespace movane::team
