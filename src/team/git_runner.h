#pragma once
// The one way the application runs git.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace movane::team {

// Runs `git -C <dir> -c core.fsmonitor=false <args>` with no terminal and empty input. The
// caller's variables come on top of this process's environment, then GIT_OPTIONAL_LOCKS=0,
// GIT_TERMINAL_PROMPT=0 and LC_ALL=C. Gives standard output (invalid UTF-8 replaced); a failed exit gives the first
// 4000 characters of standard error; a git that cannot start gives "Git is unavailable: {}".
struct GitOutput {
  bool success = false;
  std::string out, err;  // invalid UTF-8 replaced
};

// Without one, git runs until it ends. With one, a git still running after it is killed with its
// process group and the call fails with "Git did not finish within {} seconds in {} and was stopped."
inline constexpr std::chrono::seconds kNoGitLimit = std::chrono::seconds::max();

// The run behind run_git, both streams kept; fails only when git cannot be started (or ran past
// the limit).
Result<GitOutput> run_git_capture(const std::string& dir, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env = {},
                                  std::chrono::seconds limit = kNoGitLimit);

// At most 4000 characters of the text, as git errors are passed on.
std::string cut_git_error(const std::string& text);

// git refuses a repository owned by another user unless safe.directory names it; its own text
// says so and how to allow it, so callers pass it on instead of guessing another cause.
bool refused_for_owner(const std::string& git_error);

Result<std::string> run_git(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            std::chrono::seconds limit = kNoGitLimit);

}  // namespace movane::team
