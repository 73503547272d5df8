/*
 * Settles a pending request under a single mutex: read a snapshot of the board, merge if an
 * approved request asks for it, then record the outcome in a store transaction. The merge comes
 * before the record, so a refused or failed merge leaves the request pending and it can be tried
 * again. Because git runs between snapshot and transaction, the request is looked up a second time
 * before it is changed.
 */
#include "team/resolve.h"

#include <mutex>

#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/store.h"
#include "team/board_access.h"
#include "team/git_runner.h"
#include "team/hooks_copy.h"
#include "team/worker_git.h"

namespace movane::team {
namespace {

// One mutex serves all projects, so two resolutions never run git side by side, even in different
// repositories.
std::mutex& merge_lock() {
  static std::mutex m;
  return m;
}

// The pointer refers into the given vector and is valid only until that vector changes. A request
// with the right id but another status counts as not found.
store::Request* find_pending(std::vector<store::Request>& requests, const std::string& id) {
  for (auto& r : requests)
    if (r.id == id && r.status == "pending") return &r;
  return nullptr;
}

// A porcelain status prints nothing for a clean tree, so text beyond white space means there are
// changes.
Status require_clean(const std::string& state, const char* refusal) {
  if (!platform::trim_white_space(state).empty()) return fail(refusal);
  return {};
}

// git reports a conflicted merge on standard output alone; that text is the error then. The
// branch may change the hooks of a tracked hooks folder: the merge runs them as they were.
Status merge_branch(const std::string& project_dir, const std::string& branch) {
  HooksCopy hooks = TRY(HooksCopy::take(project_dir));
  // Options meant for git itself must stand before the subcommand, so merge and its arguments are
  // appended after them.
  std::vector<std::string> args = hooks.git_options();
  args.insert(args.end(), {"merge", "--no-ff", "--no-edit", branch});
  GitOutput got = TRY(run_git_capture(project_dir, args));
  if (got.success) return {};
  std::string err = std::string(platform::trim_white_space(got.err));
  // Standard output is used only when standard error is blank.
  return fail(cut_git_error(err.empty() ? std::string(platform::trim_white_space(got.out)) : got.err));
}

// The board is checked before git is started, and the merge is the last step, reached only when
// each check has passed.
Status check_and_merge(const std::string& project_id, const store::Board& board, const store::Request& request) {
  const store::Task* task = nullptr;
  for (const auto& t : board.tasks)
    if (!task && t.id == request.task_id && t.status == "review") task = &t;
  if (!task) return fail("Task must be ready for review");
  const store::Agent* worker = nullptr;
  for (const auto& a : board.agents)
    if (!worker && task->agent_id && a.id == *task->agent_id) worker = &a;
  if (!worker) return fail("Worker not found");
  // A running worker could still commit between these checks and the merge.
  if (store::is_live_agent_status(worker->status))
    return fail("Stop the worker before merging so the reviewed branch cannot change.");
  auto project = TRY(projects::find_project(project_id));
  TRY(require_clean(TRY(worker_tree_state(project.path, worker->cwd)),
                    "Worker has uncommitted changes. Commit and review them before merging."));
  TRY(require_clean(TRY(run_git(project.path, {"status", "--porcelain"})),
                    "Commit or stash project changes before merging."));
  if (!worker->branch) return fail("Worker branch is missing");
  return merge_branch(project.path, *worker->branch);
}

Status record_outcome(const std::string& project_id, const std::string& request_id, bool approve) {
  return store::update_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    auto& board = store::board_entry_or_default(db.boards, project_id);
    // Sought again in the stored board, since the caller's copy was read before git ran and the
    // request may have been settled or removed since.
    store::Request* request = find_pending(board.requests, request_id);
    if (!request) return fail("Request already resolved");
    request->status = approve ? "approved" : "rejected";
    // Only an approved merge finishes the task; a rejection or another action leaves the task's
    // status alone.
    if (approve && request->action == "request_merge") {
      for (auto& t : board.tasks) {
        if (t.id != request->task_id) continue;
        t.status = "done";
        break;
      }
    }
    store::push_board_event(
        board, std::string(approve ? "Approved" : "Rejected") + ": " + request->action + " " + request->task_id);
    return {};
  });
}

}  // namespace

Status resolve_request(const std::string& project_id, const std::string& request_id, bool approve, bool automatic) {
  std::lock_guard resolving(merge_lock());
  store::Board board = TRY(project_board(project_id));
  // Applies to automatic rejections as well as approvals, and reads the setting from the same
  // snapshot as the request.
  if (automatic && !board.settings.yolo) return fail("YOLO is disabled for this project.");
  store::Request* request = find_pending(board.requests, request_id);
  if (!request) return fail("Request is no longer pending");
  if (approve && request->action == "request_merge") TRY(check_and_merge(project_id, board, *request));
  return record_outcome(project_id, request_id, approve);
}

}  // namespace movane::team
