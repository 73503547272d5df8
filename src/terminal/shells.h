#pragma once
// Which shells are installed: the login shell first, then bash, zsh, fish and sh from PATH,
// and PowerShell (pwsh) when present. Probed afresh on every call.
#include <optional>
#include <string>
#include <vector>

#include "platform/pty.h"

namespace movane::terminal {

struct ShellOption {
  std::string id;
  std::string label;
  std::string path;
};

// The first absolute PATH entry holding an existing file of that name.
std::optional<std::string> find_on_path(const std::string& name);

std::vector<ShellOption> terminal_shells();

// Compact JSON array of the options, members in the order id, label, path.
std::string shell_options_json(const std::vector<ShellOption>& options);

// The command of a shell tab: an interactive login shell.
platform::PtyCommand shell_command(const ShellOption& shell);

}  // namespace movane::terminal
