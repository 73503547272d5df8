#pragma once
// The hooks of a repository set aside before a git command that changes its working tree: with
// core.hooksPath on a tracked folder, a merge would otherwise run the hooks the merged branch
// brings, outside any sandbox.
#include <string>
#include <vector>

#include "platform/result.h"

namespace movane::team {

class HooksCopy {
 public:
  // Copies the hooks git would run in `repo_dir` now (its core.hooksPath, relative ones
  // resolved as git does, or the repository's own hooks folder) into the data folder; where that
  // file system may hold no programs, into the repository's git folder; where neither may, a
  // folder with hooks is refused rather than merged with its hooks skipped.
  static Result<HooksCopy> take(const std::string& repo_dir);

  HooksCopy(HooksCopy&& other) noexcept;
  HooksCopy& operator=(HooksCopy&&) = delete;
  HooksCopy(const HooksCopy&) = delete;
  ~HooksCopy();

  // git's options, before the command, that make that one command run the copy.
  std::vector<std::string> git_options() const;

 private:
  HooksCopy(std::string root, std::string hooks) : root_(std::move(root)), hooks_(std::move(hooks)) {}
  std::string root_;   // removed with the copy
  std::string hooks_;  // inside root_
};

}  // namespace movane::team
