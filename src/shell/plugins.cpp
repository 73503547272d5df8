#include "shell/plugins.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>

#include "updater/package.h"

namespace movane::shell {
namespace {

std::optional<std::string> string_member(const std::string& message, const char* key) {
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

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
