/*
 * Writes the leader chat into the store in two ways: finished messages are appended, streamed
 * items are inserted or replaced by id. Streamed updates pass through a throttle that holds the
 * newest assistant text between writes, so the owner must flush it at the end or the last words
 * are lost. After each change to a list the oldest messages are dropped to fit the limits.
 */
#include "leader_chat/chat_store.h"

#include "leader_chat/redact.h"
#include "platform/random.h"
#include "platform/unicode.h"
#include "store/budget.h"
#include "store/store.h"

namespace movane::leader_chat {
namespace {

// A chat of long, heavily escaped messages would otherwise take a large part of workspace.json.
void keep_newest(std::vector<store::Message>& list) {
  // With 203 messages the first 3 go; the byte budget is then applied to the 200 left.
  if (list.size() > kMaxChatMessages) list.erase(list.begin(), list.end() - kMaxChatMessages);
  store::keep_newest_within(list, store::kChatBudgetBytes);
}

}  // namespace

Status append_chat_message(const std::string& project_id, const std::string& provider, const std::string& role,
                           const std::string& text) {
  if (platform::trim_white_space(text).empty()) return {};
  std::string cut = platform::utf8_prefix(text, kMaxMessageChars);
  return store::update_store([&](store::Database& db) -> Status {
    auto& list = db.leader_chats[project_id];
    // Compared with the cut text, because that is what was stored; an over-long reply would not
    // match its stored form otherwise.
    bool repeated = role == "assistant" && !list.empty() && list.back().role == "assistant" && list.back().text == cut;
    if (!repeated) {
      list.push_back({platform::new_uuid_v4(), role, cut, provider});
      keep_newest(list);
    }
    return {};
  });
}

Status upsert_chat_message(const ChatStreamTarget& target, const ChatItemUpdate& update) {
  std::string id = target.turn_id + "-" + update.key;
  std::string text = redact_secret(update.text, target.token);
  return store::update_store([&](store::Database& db) -> Status {
    auto& list = db.leader_chats[target.project_id];
    for (auto& m : list) {
      if (m.id == id) {
        m.text = text;
        // A replaced text can be longer than before, so the budget is applied again even though no
        // message was added.
        keep_newest(list);
        return {};
      }
    }
    list.push_back({id, update.role, text, "Kiro"});
    keep_newest(list);
    return {};
  });
}

// One interval in the past, so the first assistant update is written at once. last_write is
// declared before now, so the clock is called before it is moved away; keep that order.
ChatStreamThrottle::ChatStreamThrottle(ChatStreamTarget t, std::function<Clock::time_point()> clock)
    : last_write(clock() - kStreamInterval), target(std::move(t)), now(std::move(clock)) {}

namespace {

Status write_now(ChatStreamThrottle& throttle, const ChatItemUpdate& update) {
  TRY(upsert_chat_message(throttle.target, update));
  throttle.last_write = throttle.now();
  return {};
}

}  // namespace

Status stream_assistant_message(ChatStreamThrottle& throttle, const ChatItemUpdate& update) {
  if (update.role == "assistant") {
    auto now = throttle.now();
    // A clock that has not advanced counts as no time passed. After a write, updates at 40 and 80
    // ms are held, the second replacing the first; one at 120 ms is written and the held one
    // cleared.
    auto since = now > throttle.last_write ? now - throttle.last_write : Clock::duration::zero();
    if (since < kStreamInterval) {
      throttle.held = update;
      return {};
    }
    throttle.held.reset();
    return write_now(throttle, update);
  }
  // The held text goes first, so a new reply lands in the list before the tool row that followed
  // it.
  if (throttle.held) {
    ChatItemUpdate held = std::move(*throttle.held);
    throttle.held.reset();
    TRY(upsert_chat_message(throttle.target, held));
  }
  return write_now(throttle, update);
}

Status flush_held_update(ChatStreamThrottle& throttle) {
  if (!throttle.held) return {};
  ChatItemUpdate held = std::move(*throttle.held);
  throttle.held.reset();
  return upsert_chat_message(throttle.target, held);
}

}  // namespace movane::leader_chat
