#pragma once
// The page's calls that never reach the backend's dispatcher: opener, updater, process.
#include <functional>
#include <string>

#include "platform/result.h"

namespace movane::shell {

// Opens an http(s), mailto or tel address with the system's default handler.
Result<std::string> open_url(const std::string& url);

// {url}: opens an http(s), mailto or tel address with the system's default handler.
Result<std::string> opener_call(const std::string& message);

// {op: "relaunch"}: runs `before_exec` (the ordered stop), then replaces the process with
// the executable file resolved at start-up, which is the new one after an installed update.
// Answers only on failure.
Result<std::string> process_call(const std::string& message, char** argv, const std::function<void()>& before_exec);

}  // namespace movane::shell
