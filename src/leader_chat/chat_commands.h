#pragma once
#include <string>

#include "platform/result.h"

namespace movane::leader_chat {

// Empties the project's stored conversation unless a turn or a terminal leader is live.
Status leader_chat_reset(const std::string& project_id);

// {"items":[...],"busy":bool} as compact JSON text.
Result<std::string> leader_chat_snapshot(const std::string& project_id);

}  // namespace movane::leader_chat
