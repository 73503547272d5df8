#include "shell/plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "shell/call_message.h"
#include "updater/package.h"

namespace movane::shell {
namespace {

std::optional<std::string> string_member(const std::string& message, const char* key) {
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

Result<std::string> opener_call(const std::string& message) {
  auto url = string_member(message, "url");
  if (!url) return fail("Invalid open request");
  return open_url(*url);
}

Result<std::string> open_url(const std::string& url) {
  // The scheme check reads the whole text, the system only what comes before a NUL byte.
  if (!is_openable_url(url) || platform::holds_nul(url))
    return fail("Only http, https, mailto and tel addresses can be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "The address could not be opened";
    g_clear_error(&error);
    return fail(text);
  }
  return std::string("null");
}

Result<std::string> process_call(const std::string& message, char** argv, const std::function<void()>& before_exec) {
  auto op = string_member(message, "op");
  if (!op || *op != "relaunch") return fail("Unknown process operation");
  // "/proc/self/exe" would start the replaced, deleted file again.
  const std::string& executable = updater::running_executable();
  if (executable.empty()) return fail("Cannot relaunch: the executable's path is unknown");
  before_exec();
  execv(executable.c_str(), argv);
  return fail(std::string("Cannot relaunch: ") + std::strerror(errno));
}

}  // namespace movane::shell
