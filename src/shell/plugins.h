#pragma once
// The page's process call, which never reaches the backend's dispatcher (the opener is in opener.h).
#include <functional>
#include <string>

#include "platform/result.h"

namespace movane::shell {

// {op: "relaunch"}: runs `before_exec` (the ordered stop), then replaces the process with
// the executable file resolved at start-up, which is the new one after an installed update.
// Answers only on failure.
Result<std::string> process_call(const std::string& message, char** argv, const std::function<void()>& before_exec);

}  // namespace movane::shell
