#pragma once
// Board reads shared by the team commands and the agent tools.
#include <string>

#include "platform/result.h"
#include "store/records.h"

namespace movane::team {

// A copy of the project's board, or the default board when it has none (not stored).
Result<store::Board> project_board(const std::string& project_id);

}  // namespace movane::team
