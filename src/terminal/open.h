#pragma once
// Opening a terminal: a shell tab, the Kiro login terminal, or an agent's prepared command.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "platform/pty.h"
#include "platform/result.h"
#include "terminal/shells.h"

namespace movane::terminal {

struct TerminalOpenArgs {
  std::string id;
  std::string shell;  // a ShellOption id or "auto"
  std::string cwd;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::shared_ptr<host::Channel> output;
  std::optional<std::string> agent_id;
  std::optional<std::string> login_provider;
};

struct OpenedTerminal {
  std::string id;
  std::string shell;
  std::string cwd;
};

Result<OpenedTerminal> open_terminal(const TerminalOpenArgs& args);

// Compact JSON with the members id, shell, cwd in this order.
std::string opened_terminal_json(const OpenedTerminal& opened);

Result<platform::PtyCommand> kiro_login_command();
Result<std::string> terminal_working_dir(const std::string& text);
std::string cannot_start_message(const std::string& shell_label, const std::string& error);
platform::PtySize clamp_terminal_size(uint16_t cols, uint16_t rows);

}  // namespace movane::terminal
