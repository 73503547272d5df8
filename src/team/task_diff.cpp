/*
 * Runs read-only git commands in the project folder and shapes their output for display. One path
 * finds a task's agent on the board and diffs its branch, the other lists changed files with the
 * current branch and can render them as JSON. A failing git command is passed on as the error,
 * except when reading the branch name.
 */
#include "team/task_diff.h"

#include <nlohmann/json.hpp>

#include "platform/unicode.h"
#include "projects/find_project.h"
#include "team/board_access.h"
#include "team/git_runner.h"
#include "json/compact.h"

namespace movane::team {
namespace {

constexpr std::size_t kMaxDiffChars = 64000;

std::vector<ChangedFile> parse_porcelain_z(const std::string& out) {
  std::vector<ChangedFile> files;
  std::size_t pos = 0;
  bool skip_source = false;
  while (pos < out.size()) {
    std::size_t end = out.find('\0', pos);
    if (end == std::string::npos) end = out.size();
    std::string piece = out.substr(pos, end - pos);
    pos = end + 1;
    if (skip_source) {
      skip_source = false;
      continue;
    }
    // Keeps substr(3) within range; it throws when the start lies beyond the end.
    if (piece.size() < 3) continue;
    std::string status = piece.substr(0, 2);
    files.push_back({piece.substr(3), status});
    skip_source = status.find_first_of("RC") != std::string::npos;
  }
  return files;
}

}  // namespace

Result<std::string> diff_task_branch(const std::string& project_id, const std::string& task_id) {
  auto project = TRY(projects::find_project(project_id));
  auto board = TRY(project_board(project_id));
  const store::Agent* agent = nullptr;
  // Agents are walked from the back, so the last one added for the task wins.
  for (auto it = board.agents.rbegin(); it != board.agents.rend() && !agent; ++it)
    if (it->task_id && *it->task_id == task_id) agent = &*it;
  if (!agent) return fail("No worker for this task");
  if (!agent->branch) return fail("Worker has no branch");
  // Three dots compare the branch with its merge base, leaving out later project commits. The
  // closing "--" makes git read the name as a revision, not a path.
  std::string diff = TRY(run_git(project.path, {"diff", "--no-ext-diff", "HEAD..." + *agent->branch, "--"}));
  if (platform::utf8_length(diff) <= kMaxDiffChars) return diff;
  return platform::utf8_prefix(diff, kMaxDiffChars) +
         "\n[Diff truncated; inspect remaining changes in Git before merging.]";
}

Result<ProjectChanges> list_project_changes(const std::string& project_id) {
  auto project = TRY(projects::find_project(project_id));
  ProjectChanges changes;
  changes.files = parse_porcelain_z(TRY(run_git(project.path, {"status", "--porcelain=v1", "-z"})));
  // symbolic-ref fails when HEAD points straight at a commit, so a failure becomes the label
  // instead of an error.
  auto branch = run_git(project.path, {"symbolic-ref", "--short", "HEAD"});
  changes.branch = branch.ok() ? std::string(platform::trim_white_space(*branch)) : "Detached HEAD";
  return changes;
}

std::string project_changes_json(const ProjectChanges& changes) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : changes.files) files.push_back({{"path", f.path}, {"status", f.status}});
  nlohmann::json value = {{"branch", changes.branch}, {"files", files}};
  return json::compact_text(value);
}

}  // namespace movane::team
