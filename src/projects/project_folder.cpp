/*
 * Checks that a path names an existing directory, then has the system resolve its links and dot
 * segments.
 */
#include "projects/project_folder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/os_error.h"
#include "platform/path_text.h"

namespace movane::projects {

Result<std::string> resolve_project_folder(const std::string& path) {
  // The system calls below stop at a NUL byte and would check a shorter path.
  if (path.empty() || path[0] != '/' || platform::holds_nul(path)) return fail(kFolderUnavailable);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kFolderUnavailable);
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return fail(platform::os_error_text(errno));
  return std::string(real.get());
}

}  // namespace movane::projects
