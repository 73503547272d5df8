// Tools that change the board: each change is one update_store transaction with one activity line.
#include "platform/random.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/budget.h"
#include "store/store.h"
#include "team/board_commands.h"
#include "team/registry.h"
#include "team/tools_args.h"
#include "team/worker_git.h"
#include "team/tools_impl.h"
#include "team/tools_values.h"

namespace movane::team {

using nlohmann::json;

namespace {

// Counted in characters when a task is created, while edit_field compares bytes.
constexpr std::size_t kScopeChars = 4000;

// Runs `change` on the caller's board inside one store transaction, within the board's budget.
template <class F>
ToolAnswer change_board(const std::string& project_id, F&& change) {
  return store::update_store([&](store::Database& db) -> ToolAnswer {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    store::Board& board = store::board_entry_or_default(db.boards, project_id);
    // A full copy, because `change` edits the board in place and the room check needs the state
    // from before.
    const store::Board before = board;
    auto answer = change(board);
    // Skipped after a refusal, so the caller sees the reason given by `change` and not one about
    // room.
    if (answer.ok()) TRY(store::check_board_room(before, board));
    return answer;
  });
}

// The pointer refers into board.tasks, so adding a task may invalidate it.
store::Task* find_task(store::Board& board, const std::string& id) {
  for (auto& t : board.tasks)
    if (t.id == id) return &t;
  return nullptr;
}

// An absent key leaves the field as it is and succeeds. A present key must hold non-empty text, so
// a field cannot be cleared this way. The limit is in bytes: a title of 200 passes, one of 201 is
// refused.
Status edit_field(const json& args, const std::string& key, std::size_t limit, std::string& field) {
  if (!arg_member(args, key)) return {};
  auto value = TRY(required_text_arg(args, key));
  if (value.size() > limit) return fail(key + " is too long");
  field = std::move(value);
  return {};
}

// The worktree must be clean before a task goes to review. Runs with no store lock held.
Status check_committed(const std::string& project_id, const std::string& cwd) {
  auto project = TRY(projects::find_project(project_id));
  auto out = TRY(worker_tree_state(project.path, cwd));
  if (!platform::trim_white_space(out).empty()) return fail("Commit your changes before reporting completion.");
  return {};
}

// The answers the transaction would give before git runs, so git failures never pre-empt them.
Status precheck_worker_task(const ToolCaller& caller) {
  // Uses the same refusal texts as the transaction. This is only an early answer: the board may
  // change while git runs, so update_worker_task looks the task up again before editing it.
  return store::read_store([&](const store::Database& db) -> Status {
    if (!store::has_project(db, caller.project_id)) return fail("Project not found");
    auto it = db.boards.find(caller.project_id);
    if (!caller.agent.task_id || it == db.boards.end()) return fail("Task not found");
    for (const auto& t : it->second.tasks)
      if (t.id == *caller.agent.task_id) return {};
    return fail("Task not found");
  });
}

}  // namespace

ToolAnswer create_task_tool(const ToolCaller& caller, const std::string& title, const std::string& description,
                            const std::vector<std::string>& depends_on, const json& args) {
  // An overlong scope is cut here, whereas update_task_tool refuses one.
  std::string scope = platform::utf8_prefix(optional_text_arg(args, "scope"), kScopeChars);
  return change_board(caller.project_id, [&](store::Board& board) -> ToolAnswer {
    // Checked before the new task is added, so it can depend only on tasks already on the board
    // and not on itself.
    for (const auto& dep : depends_on)
      if (!find_task(board, dep)) return fail("Dependency does not exist");
    // Filled by position, so the order must follow the members of store::Task. The id comes from
    // the task count: with two tasks on the board the next is "T-3". Ids stay unique only while
    // tasks are not removed from the list.
    store::Task task{"T-" + std::to_string(board.tasks.size() + 1),
                     title,
                     description,
                     scope,
                     depends_on,
                     "todo",
                     "",
                     "",
                     std::nullopt};
    board.tasks.push_back(task);
    store::push_board_event(board, "Leader created " + task.id + ": " + title);
    return task_to_value(task);
  });
}

ToolAnswer update_task_tool(const ToolCaller& caller, const std::string& task_id, const json& args) {
  return change_board(caller.project_id, [&](store::Board& board) -> ToolAnswer {
    store::Task* task = find_task(board, task_id);
    if (!task) return fail("Task not found");
    bool editable =
        !task->agent_id && (task->status == "todo" || task->status == "blocked" || task->status == "cancelled");
    if (!editable) return fail("Only unassigned tasks can be edited. Message the worker for changes to active work.");
    // The first refusal ends the edit and becomes the tool's answer.
    TRY(edit_field(args, "title", 200, task->title));
    TRY(edit_field(args, "description", 16000, task->description));
    TRY(edit_field(args, "scope", 4000, task->scope));
    if (arg_member(args, "status")) {
      auto status = TRY(required_text_arg(args, "status"));
      // The other statuses are set elsewhere: "review" by update_worker_task, "done" when a merge
      // request is approved.
      if (status != "todo" && status != "blocked" && status != "cancelled")
        return fail("Use todo, blocked or cancelled. Completion requires the worker review/merge flow.");
      task->status = status;
    }
    // Built after the edits, so the answer shows the new values.
    json value = task_to_value(*task);
    store::push_board_event(board, "Leader updated " + task_id);
    return value;
  });
}

ToolAnswer set_goal_tool(const ToolCaller& caller, const std::string& goal) {
  TRY(set_project_goal(caller.project_id, goal));
  return json{{"saved", true}};
}

// Only queues the request; nothing is approved or merged here.
ToolAnswer queue_approval_request(const ToolCaller& caller, const std::string& task_id, const std::string& reason,
                                  const std::string& action) {
  return change_board(caller.project_id, [&](store::Board& board) -> ToolAnswer {
    if (!find_task(board, task_id)) return fail("Task not found");
    bool automatic = board.settings.yolo;
    for (const auto& r : board.requests) {
      // A repeated call gets the request already waiting, with no second entry or activity line,
      // and its new reason is not stored. Once that request is resolved, the same action can be
      // asked for again.
      if (r.task_id == task_id && r.action == action && r.status == "pending") {
        json value = request_to_value(r);
        // Added to the answer only, not to the stored request; it reports the board's YOLO setting
        // at the time of this call.
        value["automatic"] = automatic;
        return value;
      }
    }
    store::Request request{platform::new_uuid_v4(), action, task_id, reason, "pending"};
    board.requests.push_back(request);
    store::push_board_event(board, "Approval requested: " + action + " " + task_id);
    json value = request_to_value(request);
    value["automatic"] = automatic;
    return value;
  });
}

ToolAnswer update_worker_task(const ToolCaller& caller, const std::string& tool, const std::string& message) {
  // Only completion requires committed work; progress reports and questions go straight to the
  // transaction.
  if (tool == "complete_task") {
    // git runs before the transaction: holding the store across a child would stall every other change.
    TRY(precheck_worker_task(caller));
    TRY(check_committed(caller.project_id, caller.agent.cwd));
  }
  return change_board(caller.project_id, [&](store::Board& board) -> ToolAnswer {
    // The task comes from the caller's own agent record, not from an argument, so a worker can
    // change only the task it was given.
    store::Task* task = caller.agent.task_id ? find_task(board, *caller.agent.task_id) : nullptr;
    if (!task) return fail("Task not found");
    if (tool == "report_progress") {
      task->progress = message;
      // A progress report lifts the block that ask_leader set; a task in another status keeps it.
      if (task->status == "blocked") task->status = "in_progress";
    } else if (tool == "ask_leader") {
      task->progress = message;
      task->status = "blocked";
    } else {
      // Any tool name other than the two above ends up here, so a new worker tool needs its own
      // branch or it would send the task to review.
      task->status = "review";
      task->summary = message;
    }
    store::push_board_event(board, task->id + " " + tool + ": " + message);
    return json{{"ok", true}};
  });
}

ToolAnswer send_message_tool(const ToolCaller& caller, const std::string& target_id, const std::string& message) {
  {
    // The block ends the registry lock before the store transaction below, the same separation as
    // in bind_agent_terminal.
    auto reg = lock_team_registry();
    AgentSession* target = find_session(reg.map, target_id);
    // An agent of another project gets the same answer as an unknown one, so its existence is not
    // revealed.
    if (!target || target->project_id != caller.project_id) return fail("Worker is not running in this project");
    // Capacity is tested and the message added under one lock, so concurrent senders cannot pass
    // the limit: with 99 waiting one more fits, with 100 it is refused.
    if (target->agent.role != "worker" || target->inbox.size() >= kInboxLimit)
      return fail("Choose a worker with available inbox capacity.");
    target->inbox.push_back(message);
  }
  // change_board needs an answer from the callback, so a null is returned and discarded; only a
  // failure matters here, and TRY passes it on.
  TRY(change_board(caller.project_id, [&](store::Board& board) -> ToolAnswer {
    store::push_board_event(board, "Leader to " + target_id + ": " + message);
    return json(nullptr);
  }));
  return json{{"delivery", "Worker reads get_messages"}, {"queued", true}};
}

}  // namespace movane::team
