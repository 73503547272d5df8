/*
 * Builds a role's tool list from seven shared reading tools plus the role's own.
 */
#include "models/role_tools.h"

namespace movane::models {

// The match is exact: "leader" gets 19 names and "worker" 11, while another string gets just the
// shared seven and no error.
std::vector<std::string> role_tool_names(const std::string& role) {
  std::vector<std::string> names = {"get_board",  "get_messages",      "get_project_map", "search_project",
                                    "get_symbol", "read_project_file", "get_memory"};
  if (role == "leader") {
    names.insert(names.end(),
                 {"wait_for_updates", "create_task", "request_worker", "request_merge", "get_diff", "send_message",
                  "remember_project", "forget_memory", "get_task", "get_updates", "set_goal", "update_task"});
  } else if (role == "worker") {
    names.insert(names.end(), {"get_my_task", "report_progress", "ask_leader", "complete_task"});
  }
  return names;
}

}  // namespace movane::models
