/*
 * Builds the list of shells to offer and the command that starts one of them. The login shell
 * named by SHELL goes in first, then the known shells found on PATH in table order, and the first
 * option to take an id keeps it. The id also links the two halves: shell_command looks it up in
 * the same table to choose the start arguments, and falls back to a generic login form when the
 * table lacks it.
 */
#include "platform/path_lookup.h"
#include "terminal/shells.h"
#include "json/compact.h"

#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace movane::terminal {
namespace {

// The file is the name searched for on PATH, while the id is what a ShellOption carries. They
// differ for one row: pwsh is found as a file but offered as powershell.
struct KnownShell {
  const char* file;
  const char* id;
  const char* label;
  std::vector<std::string> args;  // what makes it an interactive login shell
};

const std::vector<KnownShell>& known_shells() {
  static const std::vector<KnownShell> shells = {
      {"bash", "bash", "Bash", {"--login", "-i"}},
      {"zsh", "zsh", "Zsh", {"--login", "-i"}},
      {"fish", "fish", "fish", {"--login", "--interactive"}},
      {"sh", "sh", "sh", {"-l", "-i"}},
      {"pwsh", "powershell", "PowerShell", {"-Login", "-NoLogo"}},
  };
  return shells;
}

bool is_existing_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a shell counts as the file it points to.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const KnownShell* known_by_file(const std::string& file) {
  for (const auto& shell : known_shells())
    if (file == shell.file) return &shell;
  return nullptr;
}

const KnownShell* known_by_id(const std::string& id) {
  for (const auto& shell : known_shells())
    if (id == shell.id) return &shell;
  return nullptr;
}

bool has_id(const std::vector<ShellOption>& options, const std::string& id) {
  for (const auto& option : options)
    if (option.id == id) return true;
  return false;
}

void push_shell_option(std::vector<ShellOption>& options, std::string id, std::string label,
                       const std::optional<std::string>& path) {
  // With SHELL=/usr/local/bin/bash the id bash is already taken when the table is walked, so a
  // second bash on PATH is not added.
  if (path && !has_id(options, id)) options.push_back({std::move(id), std::move(label), *path});
}

// nologin and false mark an account without a shell; they are no terminal to offer.
std::optional<std::string> login_shell() {
  const char* value = std::getenv("SHELL");
  if (!value || value[0] != '/' || !is_existing_file(value)) return std::nullopt;
  std::string file = base_name(value);
  if (file == "nologin" || file == "false") return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
  for (const auto& dir : platform::path_directories()) {
    std::string candidate = platform::join_path(dir, name);
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<ShellOption> terminal_shells() {
  std::vector<ShellOption> options;
  if (auto shell = login_shell()) {
    std::string file = base_name(*shell);
    // A login shell outside the table, such as /bin/ksh, gets its file name as both id and label.
    const KnownShell* known = known_by_file(file);
    if (known)
      push_shell_option(options, known->id, known->label, shell);
    else
      push_shell_option(options, file, file, shell);
  }
  for (const auto& known : known_shells()) push_shell_option(options, known.id, known.label, find_on_path(known.file));
  return options;
}

std::string shell_options_json(const std::vector<ShellOption>& options) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& option : options)
    list.push_back({{"id", option.id}, {"label", option.label}, {"path", option.path}});
  return json::compact_text(list);
}

platform::PtyCommand shell_command(const ShellOption& shell) {
  platform::PtyCommand command(shell.path);
  if (const KnownShell* known = known_by_id(shell.id)) {
    for (const auto& arg : known->args) command.arg(arg);
  } else {
    // For /bin/ksh the program sees "-ksh" as its own name; the leading dash asks for a login
    // session without needing an option that an unknown shell might reject.
    command.argv0("-" + base_name(shell.path));  // the classic way to ask any shell for a login session
  }
  return command;
}

}  // namespace movane::terminal
