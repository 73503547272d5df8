/*
 * Keeps the hooks as one immutable set, replaced whole under a lock. Empty members are filled in
 * first, so callers invoke them without a test, and a caller still holding the earlier set can
 * finish with it.
 */
#include "terminal/hooks.h"
#include "platform/leaked.h"

#include <mutex>

namespace movane::terminal {
namespace {

std::mutex hooks_lock;

TerminalHooks with_defaults(TerminalHooks hooks) {
  // A default claim has the state `missing`, so opening an agent terminal fails.
  if (!hooks.claim_agent_session) hooks.claim_agent_session = [](const std::string&) { return AgentClaim{}; };
  if (!hooks.bind_agent_terminal)
    hooks.bind_agent_terminal = [](const std::string&, const std::string&) { return Status{}; };
  if (!hooks.handle_agent_exit) hooks.handle_agent_exit = [](const std::string&, std::optional<uint32_t>) {};
  return hooks;
}

// Returns the shared slot itself; hold hooks_lock while using it.
std::shared_ptr<const TerminalHooks>& current() {
  static auto& hooks =
      platform::leaked<std::shared_ptr<const TerminalHooks>>(std::make_shared<const TerminalHooks>(with_defaults({})));
  return hooks;
}

}  // namespace

void set_terminal_hooks(TerminalHooks hooks) {
  auto next = std::make_shared<const TerminalHooks>(with_defaults(std::move(hooks)));
  std::lock_guard guard(hooks_lock);
  current() = std::move(next);
}

std::shared_ptr<const TerminalHooks> terminal_hooks() {
  std::lock_guard guard(hooks_lock);
  return current();
}

}  // namespace movane::terminal
