#pragma once
// The application shell: one GTK 4 window with the WebKitGTK web view of the front end.
#include <functional>
#include <optional>
#include <string>

#include "host/host.h"
#include "updater/updater.h"

namespace movane::shell {

// Extra command names answered before the backend's dispatcher (test builds only).
using CommandHook = std::function<bool(const std::string& name, const std::string& args_json, host::Responder respond)>;

struct RunOptions {
  // Lets WebKitWebDriver drive the window. Opens an inspector port: test builds only.
  bool automation = false;
  CommandHook extra_commands;
  // Answers the folder picker in place of the dialog when it answers a value (test builds only).
  std::function<std::optional<std::string>(const std::string& title)> pick_folder_override;
  // Runs in the page before the page's own scripts (benchmark builds only).
  std::string page_script;
  // Called at each step of the start-up, with the step's name (benchmark builds only).
  std::function<void(const char* step)> mark;
  // Replaces the built update settings (test builds only: a loopback feed and its authority).
  std::optional<updater::Settings> update_settings;
};

// Builds the shell, runs its event loop and answers the process exit code.
int run(int argc, char** argv, RunOptions options = {});

// The host services the shell hands the backend (channels, folder dialog).
host::Host make_host();

}  // namespace movane::shell
