/*
 * Keeps one set of hooks for the process behind a mutex. Readers get a copy, so a hook runs
 * without the lock and may call chat_hooks itself.
 */
#include "leader_chat/hooks.h"

#include <mutex>

#include "platform/leaked.h"

namespace movane::leader_chat {
namespace {

std::mutex& hooks_mu() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}

ChatHooks& hooks_cell() {
  static ChatHooks& hooks = platform::leaked<ChatHooks>();
  return hooks;
}

}  // namespace

void set_chat_hooks(ChatHooks hooks) {
  std::lock_guard lock(hooks_mu());
  hooks_cell() = std::move(hooks);
}

ChatHooks chat_hooks() {
  std::lock_guard lock(hooks_mu());
  return hooks_cell();
}

}  // namespace movane::leader_chat
