#pragma once
// The tools themselves, each run with the caller and its arguments already read.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "team/tools_call.h"

namespace movane::team {

using ToolAnswer = Result<nlohmann::json>;

inline constexpr auto kWaitForUpdatesWindow = std::chrono::seconds(25);
inline constexpr auto kWaitForUpdatesPoll = std::chrono::milliseconds(200);

// Board reading.
ToolAnswer get_task_tool(const ToolCaller& caller, const nlohmann::json& args);
ToolAnswer get_my_task_tool(const ToolCaller& caller);
ToolAnswer get_updates_tool(const ToolCaller& caller, std::uint64_t revision);
ToolAnswer wait_for_updates_tool(const ToolCaller& caller, std::uint64_t revision,
                                 std::chrono::milliseconds window = kWaitForUpdatesWindow);
// One look of wait_for_updates: the answer once the board is past `revision`, when this is the
// `last` look, or when the caller was stopped; nothing while the wait goes on.
std::optional<ToolAnswer> wait_for_updates_look(const ToolCaller& caller, std::uint64_t revision, bool last);
ToolAnswer get_messages_tool(const ToolCaller& caller);

// Board changing.
ToolAnswer create_task_tool(const ToolCaller& caller, const std::string& title, const std::string& description,
                            const std::vector<std::string>& depends_on, const nlohmann::json& args);
ToolAnswer update_task_tool(const ToolCaller& caller, const std::string& task_id, const nlohmann::json& args);
ToolAnswer set_goal_tool(const ToolCaller& caller, const std::string& goal);
ToolAnswer queue_approval_request(const ToolCaller& caller, const std::string& task_id, const std::string& reason,
                                  const std::string& action);
ToolAnswer update_worker_task(const ToolCaller& caller, const std::string& tool, const std::string& message);
ToolAnswer send_message_tool(const ToolCaller& caller, const std::string& target_id, const std::string& message);

// Memory and project.
ToolAnswer get_memory_tool(const ToolCaller& caller, const std::string& query);
ToolAnswer remember_project_tool(const ToolCaller& caller, const std::string& key, const std::string& content);
ToolAnswer forget_memory_tool(const ToolCaller& caller, const std::string& key);
ToolAnswer get_project_map_tool(const ToolCaller& caller);
ToolAnswer search_project_tool(const ToolCaller& caller, const std::string& query, std::uint64_t limit);
ToolAnswer get_symbol_tool(const ToolCaller& caller, const std::string& name);
ToolAnswer read_project_file_tool(const ToolCaller& caller, const std::string& path, std::uint64_t start_line,
                                  std::uint64_t end_line);
ToolAnswer get_diff_tool(const ToolCaller& caller, const std::string& task_id);

}  // namespace movane::team
