/*
 * Reads PATH and HOME from the environment and provides the path checks needed to search them.
 * Both lookups go through env_var, which copies the value because getenv's storage can change with
 * later environment edits.
 */
#include "platform/path_lookup.h"

#include <sys/stat.h>

#include <cstdlib>

namespace movane::platform {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> absolute_path_entries(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last entry ends at value.size(), which puts start one past it and ends the loop.
  // "/bin::lib:/usr" gives "/bin" and "/usr".
  while (start <= value.size()) {
    std::size_t colon = value.find(':', start);
    if (colon == std::string::npos) colon = value.size();
    std::string entry = value.substr(start, colon - start);
    if (!entry.empty() && entry[0] == '/') out.push_back(std::move(entry));
    start = colon + 1;
  }
  return out;
}

std::vector<std::string> path_directories() {
  auto path = env_var("PATH");
  return path ? absolute_path_entries(*path) : std::vector<std::string>{};
}

std::optional<std::string> home_directory() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

bool is_file(const std::string& path) {
  struct stat st {};
  // Devices and sockets pass too, and execute permission is not looked at.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string join_path(const std::string& base, const std::string& rest) {
  if (base.empty()) return rest;
  if (base.back() == '/') return base + rest;
  return base + "/" + rest;
}

}  // namespace movane::platform
