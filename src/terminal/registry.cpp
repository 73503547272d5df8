/*
 * Takes sessions out of the process-wide table and ends them, and passes the page's
 * acknowledgements on to a terminal's flow. The registry lock is held only to find, move or count
 * entries; killing, closing and acknowledging happen after it is released, so one slow terminal
 * does not hold up the table. Because a session leaves the map before it ends, two closes racing
 * for one id end it once: the second finds nothing.
 */
#include "terminal/registry.h"
#include "platform/leaked.h"

#include <optional>
#include <vector>

namespace movane::terminal {

void TerminalSession::end() {
  if (killer) (void)killer->kill();
  // The exit waiter joins the reader thread, so a reader still paused here would keep the waiter
  // from finishing.
  if (flow) flow->release();
  if (master) master->close();
}

std::shared_ptr<TerminalRegistry> terminal_registry() {
  static const auto& registry =
      platform::leaked<std::shared_ptr<TerminalRegistry>>(std::make_shared<TerminalRegistry>());
  return registry;
}

namespace {

std::optional<TerminalSession> take_session(TerminalRegistry& registry, const std::string& id,
                                            std::optional<uint64_t> serial) {
  std::lock_guard guard(registry.lock);
  auto found = registry.sessions.find(id);
  if (found == registry.sessions.end()) return std::nullopt;
  // If serial 7 is asked for and 8 is stored, the id has been reused, and the newer session stays
  // in the table.
  if (serial && found->second.serial != *serial) return std::nullopt;
  TerminalSession session = std::move(found->second);
  registry.sessions.erase(found);
  return session;
}

}  // namespace

void close_one_terminal(TerminalRegistry& registry, const std::string& id) {
  if (auto session = take_session(registry, id, std::nullopt)) session->end();
}

void close_terminal(const std::string& id) { close_one_terminal(*terminal_registry(), id); }

bool terminal_room_left() {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  return registry->sessions.size() < kMaxTerminals;
}

void close_terminal_session(TerminalRegistry& registry, const std::string& id, uint64_t serial) {
  if (auto session = take_session(registry, id, serial)) session->end();
}

void close_all_terminals() {
  auto registry = terminal_registry();
  std::map<std::string, TerminalSession> taken;
  {
    std::lock_guard guard(registry->lock);
    taken.swap(registry->sessions);
  }
  for (auto& [id, session] : taken) session.end();
}

void acknowledge_terminal_output(const std::string& id, uint64_t bytes) {
  auto registry = terminal_registry();
  std::shared_ptr<OutputFlow> flow;
  {
    std::lock_guard guard(registry->lock);
    auto found = registry->sessions.find(id);
    if (found == registry->sessions.end()) return;
    flow = found->second.flow;
  }
  if (flow) flow->acknowledge(bytes);
}

}  // namespace movane::terminal
