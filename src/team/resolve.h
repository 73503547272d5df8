#pragma once
// Turning a pending request into "approved" or "rejected"; an approved merge request merges
// the worker's branch into the project with a merge commit.
#include <string>

#include "platform/result.h"

namespace movane::team {

// Runs under merge_lock, git included; `automatic` is refused unless the board is in YOLO mode.
Status resolve_request(const std::string& project_id, const std::string& request_id, bool approve, bool automatic);

}  // namespace movane::team
