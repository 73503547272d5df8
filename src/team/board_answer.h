#pragma once
// get_board's answer as compact JSON text, kept per project and store generation: agents poll
// the board far more often than it changes, and a read of an unchanged board then copies and
// writes nothing.
#include <memory>
#include <string>

#include "platform/result.h"
#include "team/tools_values.h"

namespace movane::team {

// The board of the project (the default board when it has none) with the member "project",
// written compact; "Project not found. Open its folder again." when the project is not listed.
Result<std::shared_ptr<const ToolText>> board_answer_text(const std::string& project_id);

}  // namespace movane::team
