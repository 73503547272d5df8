#pragma once
// Worker worktrees: the start snapshot that carries the user's uncommitted work, the worktree
// and branch of a new worker, reuse of a task's earlier worktree, and the belonging checks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::team {

inline constexpr const char* kSnapshotName = "Movane Snapshot";
inline constexpr const char* kSnapshotEmail = "snapshot@movane.invalid";

std::string no_commit_error();
std::string merge_in_progress_error();

// Component-wise, so "/a/bc" does not count as inside "/a/b".
bool is_inside(const std::filesystem::path& inner, const std::filesystem::path& root);

// The commit a new worker starts from: HEAD for a clean tree, else an unreferenced commit of
// the whole working tree (untracked files included) made through a private index.
Result<std::string> create_start_snapshot(const std::string& project_dir, const std::string& agent_id);

struct WorkerWorktree {
  std::string folder;
  std::string branch;
};

// `worktrees/<projectId>/<agentId>` on `tarvix/task-<first 8 of the agent id>`. `before_snapshot`
// runs once the project is found fit, right before its files are read for the snapshot.
Result<WorkerWorktree> create_worker_worktree(const store::Project& project, const std::string& agent_id,
                                              const std::function<void()>& before_snapshot = {});

// The newest earlier agent of the task whose branch is set and whose folder still exists.
std::optional<store::Agent> find_reusable_worker(const std::vector<store::Agent>& agents, const std::string& task_id);

// The folder lies under the project's worktrees and shares the project's repository.
Status validate_worker_worktree(const store::Project& project, const std::string& folder);

// What a commit on the worktree's own branch writes, for a sandbox that leaves the rest of the
// repository read-only: the worktree's git folder and the common folder's objects, refs and
// logs. Never hooks or config: what is planted there runs unsandboxed at the person's next git.
// The folders are named from the project's repository, never from the worktree's `.git` file.
Result<std::vector<std::string>> worker_git_write_roots(const std::string& project_dir, const std::string& worktree);

// The canonical common git directory of the folder's repository.
Result<std::string> git_common_dir(const std::string& folder);

}  // namespace movane::team
