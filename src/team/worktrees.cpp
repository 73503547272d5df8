/*
 * Builds and checks the linked Git worktrees that workers run in, by running git and comparing
 * canonical paths. For a new worker, control goes from the fitness checks in
 * create_worker_worktree to create_start_snapshot, whose commit becomes the base of the new
 * branch. A worktree that already exists is instead held against the project's own repository,
 * with git_common_dir giving the folder both must share. Nothing is kept in memory between calls:
 * results live in git and under the data folder, and directories made before a failing step stay
 * there.
 */
#include "team/worktrees.h"

#include <filesystem>
#include <system_error>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/unicode.h"
#include "store/store.h"
#include "team/git_runner.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;

// `--verify` makes git fail when HEAD names no commit yet, as in a fresh repository; on success it
// prints the commit id that the snapshot uses as parent.
const std::vector<std::string> kHeadCheck = {"rev-parse", "--verify", "HEAD"};

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The path must exist, or canonical fails. A NUL is refused first because the system call would
// stop at it and resolve a shorter path than the one given.
Result<fs::path> canonical_path(const fs::path& p) {
  if (platform::holds_nul(p.native())) return fail(platform::os_error_text(EINVAL));
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return fail(ec.message());
  return c;
}

// GIT_INDEX_FILE points all four commands at the private index, so what the user has staged stays
// as it was.
Result<std::string> write_snapshot(const std::string& project_dir, const std::string& head, const fs::path& index) {
  const std::vector<std::pair<std::string, std::string>> env = {{"GIT_INDEX_FILE", index.string()},
                                                                {"GIT_AUTHOR_NAME", kSnapshotName},
                                                                {"GIT_AUTHOR_EMAIL", kSnapshotEmail},
                                                                {"GIT_COMMITTER_NAME", kSnapshotName},
                                                                {"GIT_COMMITTER_EMAIL", kSnapshotEmail}};
  // Starting from HEAD's entries keeps tracked files that an ignore rule matches; `add` on an
  // empty index would leave them out.
  TRY(run_git(project_dir, {"read-tree", "HEAD"}, env));
  TRY(run_git(project_dir, {"add", "--all", "--", "."}, env));
  std::string tree = std::string(platform::trim_white_space(TRY(run_git(project_dir, {"write-tree"}, env))));
  // commit-tree only writes a commit object: no branch moves and no commit hook runs. The branch
  // that `worktree add` creates later is what first refers to it.
  return std::string(platform::trim_white_space(
      TRY(run_git(project_dir, {"commit-tree", tree, "-p", head, "-m", "Movane worker starting snapshot"}, env))));
}

}  // namespace

// Equal paths count as inside. Only the text of the components is compared, so callers pass
// canonical paths; a ".." or a link would not be resolved here.
bool is_inside(const fs::path& inner, const fs::path& root) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

std::string no_commit_error() {
  return "Isolated workers need a Git repository with at least one commit. Leader and session agents can run in "
         "any folder.";
}

std::string merge_in_progress_error() {
  return "The project is in the middle of a merge. Finish or abort it in Git before starting a worker.";
}

Result<std::string> create_start_snapshot(const std::string& project_dir, const std::string& agent_id) {
  std::string head = std::string(platform::trim_white_space(TRY(run_git(project_dir, kHeadCheck))));
  std::string state = TRY(run_git(project_dir, {"status", "--porcelain"}));
  if (platform::trim_white_space(state).empty()) return head;
  fs::path dir = store::data_dir() / "snapshots";
  TRY(create_dirs(dir));
  fs::path index = dir / (agent_id + ".index");
  // The result is kept unopened instead of going through TRY, so that the temporary index and its
  // lock are removed after a failed snapshot too.
  auto base = write_snapshot(project_dir, head, index);
  std::error_code ignored;
  fs::remove(index, ignored);
  fs::remove(dir / (agent_id + ".index.lock"), ignored);
  return base;
}

Result<WorkerWorktree> create_worker_worktree(const store::Project& project, const std::string& agent_id,
                                              const std::function<void()>& before_snapshot) {
  if (auto head = run_git(project.path, kHeadCheck); !head.ok())
    return fail(refused_for_owner(head.error()) ? head.error() : no_commit_error());
  // A half-done merge has put the merged branch's files, hooks among them, in the tree that the
  // new worktree starts from and whose hooks `worktree add` runs.
  if (run_git(project.path, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).ok()) return fail(merge_in_progress_error());
  if (before_snapshot) before_snapshot();
  std::string base = TRY(create_start_snapshot(project.path, agent_id));
  fs::path parent = store::data_dir() / "worktrees" / project.id;
  TRY(create_dirs(parent));
  // An id starting "0123456789" gives "tarvix/task-01234567". `worktree add -b` refuses a branch
  // that exists, so agents of one repository need ids that differ in their first eight characters.
  WorkerWorktree made{(parent / agent_id).string(), "tarvix/task-" + agent_id.substr(0, 8)};
  TRY(run_git(project.path, {"worktree", "add", "-b", made.branch, made.folder, base}));
  return made;
}

// Walks from the back, so the list must run from oldest to newest. A folder that cannot be
// examined counts as gone, and the search goes on to an older agent.
std::optional<store::Agent> find_reusable_worker(const std::vector<store::Agent>& agents, const std::string& task_id) {
  for (auto it = agents.rbegin(); it != agents.rend(); ++it) {
    if (!it->task_id || *it->task_id != task_id || !it->branch) continue;
    std::error_code ec;
    if (fs::is_directory(it->cwd, ec)) return *it;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> worker_git_write_roots(const std::string& project_dir, const std::string& worktree) {
  // The worker can rewrite its worktree's .git file to name another worker's git folder or
  // another repository, so the folders come from the project, and the worktree must agree.
  fs::path common = TRY(canonical_path(TRY(git_common_dir(project_dir))));
  // Git names a linked worktree's entry after the last part of its folder: a worktree ending in
  // "/p1/a7" is expected at "worktrees/a7" in the common folder.
  fs::path git_dir = common / "worktrees" / TRY(canonical_path(worktree)).filename();
  std::string out = TRY(run_git(worktree, {"rev-parse", "--path-format=absolute", "--git-dir"}));
  std::error_code ec;
  fs::path named = fs::canonical(std::string(platform::trim_white_space(out)), ec);
  // The main working tree's git folder is the whole repository, hooks and config included.
  if (ec || named != git_dir)
    return fail("Worker directory is not a linked worktree of this project. Start a new task in the selected project.");
  return std::vector<std::string>{git_dir.string(), (common / "objects").string(), (common / "refs").string(),
                                  (common / "logs").string()};
}

// Gives the same folder for the main working tree and for its linked worktrees, which is what
// makes the results comparable. Without the absolute format git may answer ".git", which would be
// resolved against this process's current directory.
Result<std::string> git_common_dir(const std::string& folder) {
  std::string out = TRY(run_git(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
  return TRY(canonical_path(std::string(platform::trim_white_space(out)))).string();
}

Status validate_worker_worktree(const store::Project& project, const std::string& folder) {
  fs::path root = TRY(canonical_path(store::data_dir() / "worktrees" / project.id));
  fs::path inner = TRY(canonical_path(folder));
  if (!is_inside(inner, root)) return fail("Worker directory does not belong to this project's worktrees.");
  // Lying under the right folder does not prove which repository the worktree uses, so git is
  // asked from both sides.
  std::string worker_git = TRY(git_common_dir(inner.string()));
  std::string project_git = TRY(git_common_dir(project.path));
  if (fs::path(worker_git) != fs::path(project_git))
    return fail("Worker worktree belongs to a different repository. Start a new task in the selected project.");
  return {};
}

}  // namespace movane::team
