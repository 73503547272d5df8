// Tools that read the board and the caller's inbox; none changes anything persistent.
#include <thread>

#include "team/board_access.h"
#include "team/registry.h"
#include "team/tools_args.h"
#include "team/tools_impl.h"
#include "team/tools_values.h"

namespace movane::team {

using nlohmann::json;

// A missing taskId, one that is not text and an unknown id all end in the same "Task not found"; a
// board that can't be read returns its own error before that.
ToolAnswer get_task_tool(const ToolCaller& caller, const json& args) {
  auto board = TRY(project_board(caller.project_id));
  const json* id = arg_member(args, "taskId");
  if (id && id->is_string())
    for (const auto& t : board.tasks)
      if (t.id == id->get_ref<const std::string&>()) return task_to_value(t);
  return fail("Task not found");
}

ToolAnswer get_my_task_tool(const ToolCaller& caller) {
  auto board = TRY(project_board(caller.project_id));
  // Having no task, or a task id that is no longer on the board, is a normal state for an agent:
  // both answer JSON null, not an error.
  if (caller.agent.task_id)
    for (const auto& t : board.tasks)
      if (t.id == *caller.agent.task_id) return task_to_value(t);
  return json(nullptr);
}

ToolAnswer get_updates_tool(const ToolCaller& caller, std::uint64_t revision) {
  auto board = TRY(project_board(caller.project_id));
  // The lists are sent whether or not anything changed. With the board at revision 7, a caller
  // passing 6 gets changed true and one passing 7 gets false.
  return json{{"changed", revision < board.revision},
              {"events", strings_to_value(board.events)},
              {"requests", requests_to_value(board.requests)},
              {"revision", board.revision},
              {"tasks", tasks_to_value(board.tasks)}};
}

std::optional<ToolAnswer> wait_for_updates_look(const ToolCaller& caller, std::uint64_t revision, bool last) {
  auto board = project_board(caller.project_id);
  if (!board) return ToolAnswer(fail(board.error()));
  // The board is checked before the session, so an agent stopped just as the board moved still
  // gets the news. The last look answers the unchanged board, which makes a timeout a normal
  // answer.
  if (revision < board->revision || last) return board_to_value(*board);
  auto reg = lock_team_registry();
  if (!find_session(reg.map, caller.agent_id)) return ToolAnswer(fail("Agent stopped"));
  return std::nullopt;
}

ToolAnswer wait_for_updates_tool(const ToolCaller& caller, std::uint64_t revision, std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + window;
  while (true) {
    // The deadline is tested before the look, so even a zero window gets one look at the board.
    if (auto answer = wait_for_updates_look(caller, revision, std::chrono::steady_clock::now() >= deadline))
      return std::move(*answer);
    std::this_thread::sleep_for(kWaitForUpdatesPoll);
  }
}

ToolAnswer get_messages_tool(const ToolCaller& caller) {
  std::vector<std::string> taken;
  {
    auto reg = lock_team_registry();
    AgentSession* session = find_session(reg.map, caller.agent_id);
    if (!session) return fail("Agent session ended");
    // Swapping under the lock takes each message exactly once; a second call gets an empty list
    // until new ones arrive.
    taken.swap(session->inbox);
  }
  return strings_to_value(taken);
}

}  // namespace movane::team
