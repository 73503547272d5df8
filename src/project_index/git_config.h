#pragma once
#include <filesystem>
#include <optional>

namespace movane::project_index {

// The user's global git excludes file: core.excludesFile from the global config files
// (and the repository's own config, which git reads last), else $XDG_CONFIG_HOME/git/ignore
// or ~/.config/git/ignore. Read without starting git.
std::optional<std::filesystem::path> global_excludes_file(const std::optional<std::filesystem::path>& repo_config);

}  // namespace movane::project_index
