#pragma once
// The four leader-chat commands of the page.
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::leader_chat {

inline constexpr std::size_t kMaxMessageBytes = 16000;

// Checks the text and the busy rule, then starts a turn; null when the turn runs.
Status send_leader_message(const std::string& project_id, const std::string& text);

// Ends the project's running turn (its supervisor stores the "stopped" notice); nothing to
// stop is no error.
Status leader_chat_stop(const std::string& project_id);
Status stop_leader_chat(const std::string& project_id);

// Empties the project's stored conversation unless a turn or a terminal leader is live.
Status leader_chat_reset(const std::string& project_id);

// {"items":[...],"busy":bool} as compact JSON text. Given `since` (the page's last revision, or
// empty), the answer also carries "revision", a text that changes only when the messages do, and
// leaves out "items" when it equals `since`.
Result<std::string> leader_chat_snapshot(const std::string& project_id,
                                         const std::optional<std::string>& since = std::nullopt);

}  // namespace movane::leader_chat
