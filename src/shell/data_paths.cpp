/*
 * Derives the data folder's path from the environment, passing over unset or relative values; it
 * does not create the folder.
 */
#include "shell/data_paths.h"

#include <cstdlib>

namespace movane::shell {

std::string data_directory(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + identifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/" + identifier;
  return {};
}

}  // namespace movane::shell
