#pragma once
// What the agent tools need of code owned elsewhere (git runs, the task diff, the project index),
// set once at start. A tool whose hook is unset answers that it is not available yet.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::team {

struct ToolHooks {
  // git with "-C" dir and the arguments: standard output, or the failure text.
  std::function<Result<std::string>(const std::string& dir, const std::vector<std::string>& args)> run_git;
  // The worker branch's diff against the project's HEAD (at most 64000 characters plus the cut note).
  std::function<Result<std::string>(const std::string& project_id, const std::string& task_id)> diff_task_branch;
  // Index queries on a working folder; each answers its JSON value or its error text.
  std::function<Result<nlohmann::json>(const std::string& cwd, const std::string& query, std::uint64_t limit)>
      search_project;
  std::function<Result<nlohmann::json>(const std::string& cwd, const std::string& name)> get_symbol;
  std::function<Result<nlohmann::json>(const std::string& cwd)> project_file_map;
  std::function<Result<nlohmann::json>(const std::string& cwd, const std::string& path, std::uint64_t start_line,
                                       std::uint64_t end_line)>
      read_project_file;
};

void set_tool_hooks(ToolHooks hooks);
ToolHooks tool_hooks();

}  // namespace movane::team
