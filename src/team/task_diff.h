#pragma once
// Read-only views of git state: a task's committed work, and the project's changed files.
#include <string>
#include <vector>

#include "platform/result.h"

namespace movane::team {

// The diff of the task's newest agent's branch since it left the project's HEAD, cut to 64000
// characters with a note when longer.
Result<std::string> diff_task_branch(const std::string& project_id, const std::string& task_id);

struct ChangedFile {
  std::string path;
  std::string status;  // git's two status characters
};

struct ProjectChanges {
  std::string branch;  // or "Detached HEAD"
  std::vector<ChangedFile> files;
};

Result<ProjectChanges> list_project_changes(const std::string& project_id);

// {"branch":..,"files":[{"path":..,"status":..}]}, keys in byte order.
std::string project_changes_json(const ProjectChanges& changes);

}  // namespace movane::team
