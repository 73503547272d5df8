/*
 * Checks that the page asked for a relaunch, runs the stop callback and replaces this process
 * image, passing argv on unchanged.
 */
#include "shell/plugins.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/page_message.h"
#include "updater/package.h"

namespace movane::shell {

Result<std::string> process_call(const std::string& message, char** argv, const std::function<void()>& before_exec) {
  auto args = TRY(
      read_page_message(parse_page_message(message), {{{"op", app::ArgType::string}, "Unknown process operation"}}));
  if (args.string("op") != "relaunch") return fail("Unknown process operation");
  // "/proc/self/exe" would start the replaced, deleted file again.
  const std::string& executable = updater::running_executable();
  if (executable.empty()) return fail("Cannot relaunch: the executable's path is unknown");
  // Runs only after the checks above, so a refused request does not stop anything.
  before_exec();
  execv(executable.c_str(), argv);
  return fail(std::string("Cannot relaunch: ") + std::strerror(errno));
}

}  // namespace movane::shell
