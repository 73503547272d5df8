#pragma once
// Finding programs by name the way a Linux user's shell would, without a shell.
#include <optional>
#include <string>
#include <vector>

namespace movane::platform {

// The absolute directories of PATH, in order. Empty and relative entries are dropped:
// they would name files relative to whatever directory this process happens to be in.
std::vector<std::string> path_directories();
// The same for any PATH-style value.
std::vector<std::string> absolute_path_entries(const std::string& value);

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> env_var(const char* name);

// HOME, when set and not empty.
std::optional<std::string> home_directory();

// True when the path names an existing file that is not a directory, links followed.
// Any failure to look counts as not found.
bool is_file(const std::string& path);

// Joins path components with single slashes.
std::string join_path(const std::string& base, const std::string& rest);

}  // namespace movane::platform
