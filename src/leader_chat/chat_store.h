#pragma once
// Every write to a project's leader chat during a conversation.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::leader_chat {

inline constexpr std::size_t kMaxChatMessages = 200;
inline constexpr std::size_t kMaxMessageChars = 24000;

// Appends one finished message (a text that is blank after trimming is not stored). An
// "assistant" text equal to the last message, itself "assistant", is not stored twice.
Status append_chat_message(const std::string& project_id, const std::string& provider, const std::string& role,
                           const std::string& text);

// One streamed item: its whole current text under a key that names it within its turn.
struct ChatItemUpdate {
  std::string key;
  std::string text;
  std::string role;
};

struct ChatStreamTarget {
  std::string turn_id;
  std::string token;
  std::string project_id;
};

// Stores the update under "<turnId>-<key>", replacing the text of an earlier one.
Status upsert_chat_message(const ChatStreamTarget& target, const ChatItemUpdate& update);

using Clock = std::chrono::steady_clock;

// The streaming state of one turn; used by one thread only.
struct ChatStreamThrottle {
  explicit ChatStreamThrottle(ChatStreamTarget target, std::function<Clock::time_point()> clock = Clock::now);
  Clock::time_point last_write;
  std::optional<ChatItemUpdate> held;
  ChatStreamTarget target;
  std::function<Clock::time_point()> now;
};

inline constexpr std::chrono::milliseconds kStreamInterval{100};

// Writes an assistant update at most every 100 ms (holding the newest otherwise); a tool row
// first writes the held update, then itself.
Status stream_assistant_message(ChatStreamThrottle& throttle, const ChatItemUpdate& update);

// Writes a still-held update; the end of the exchange that owns the throttle calls it.
Status flush_held_update(ChatStreamThrottle& throttle);

}  // namespace movane::leader_chat
