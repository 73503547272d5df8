/*
 * Carries out the terminal commands on the registry and the opening code, answering with JSON
 * text, "null" where there is nothing to tell. Write and resize look the session up under the
 * registry lock and give the same error for an unknown id; write lets that lock go before it
 * touches the terminal.
 */
#include "terminal/commands.h"

#include "terminal/registry.h"

namespace movane::terminal {
namespace {

constexpr const char* kExited = "Terminal has exited";

// The shared pointer is copied under the lock, so the writer stays alive even if its session is
// removed before the write ends.
Result<std::shared_ptr<TerminalWriter>> find_writer(const std::string& id) {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  auto found = registry->sessions.find(id);
  if (found == registry->sessions.end()) return fail(kExited);
  return found->second.writer;
}

}  // namespace

Result<std::string> terminal_shells_command() { return shell_options_json(terminal_shells()); }

Result<std::string> terminal_open_command(const TerminalOpenArgs& args) {
  OpenedTerminal opened = TRY(open_terminal(args));
  return opened_terminal_json(opened);
}

Result<std::string> terminal_write_command(const std::string& id, const std::string& data) {
  if (data.size() > kMaxInputBytes) return fail("Paste exceeds the 1 MB terminal input limit.");
  // Written outside the registry lock: a program that does not read must not stall every
  // other terminal, and closing the terminal ends the wait.
  auto writer = TRY(find_writer(id));
  // The writer's own lock keeps two inputs to the same terminal from mixing.
  std::lock_guard guard(writer->lock);
  TRY(writer->writer->write_all(data));
  return std::string("null");
}

Result<std::string> terminal_resize_command(const std::string& id, uint16_t cols, uint16_t rows) {
  auto registry = terminal_registry();
  // Held through the resize, because `master` belongs to the session entry and is used in place.
  std::lock_guard guard(registry->lock);
  auto found = registry->sessions.find(id);
  if (found == registry->sessions.end()) return fail(kExited);
  TRY(found->second.master->resize(clamp_terminal_size(cols, rows)));
  return std::string("null");
}

Result<std::string> terminal_close_command(const std::string& id) {
  close_terminal(id);
  return std::string("null");
}

Result<std::string> terminal_reset_command() {
  close_all_terminals();
  return std::string("null");
}

Result<std::string> terminal_ack_command(const std::string& id, uint64_t bytes) {
  acknowledge_terminal_output(id, bytes);
  return std::string("null");
}

}  // namespace movane::terminal
