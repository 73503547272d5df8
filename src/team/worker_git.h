#pragma once
// The app's own git in a worker's folder, which runs outside the worker's sandbox. The worker
// may write its worktree and its worktree's git folder, and git takes programs from both: a
// `commondir` or `.git` file naming a repository of the worker's making, the git folder's
// config.worktree (fsmonitor, filters, included files), a nested repository's own config.
#include <chrono>
#include <string>

#include "platform/result.h"

namespace movane::team {

// `git status --porcelain` of the folder, as the checks before review and before a merge read
// it. In a worker's worktree git runs on a private git folder holding only the worker's HEAD and
// the project's repository, so nothing the worker wrote there is read as configuration; nested
// repositories are never asked about their own working trees (a changed commit still shows).
// A folder outside the worktrees (a solo agent's) is read as it is. git that is kept waiting there
// (a named pipe where it reads a file) is stopped after `limit`, so that an approval never holds
// every later merge for good.
inline constexpr std::chrono::seconds kTreeStateLimit{300};
Result<std::string> worker_tree_state(const std::string& project_dir, const std::string& folder,
                                      std::chrono::seconds limit = kTreeStateLimit);

}  // namespace movane::team
