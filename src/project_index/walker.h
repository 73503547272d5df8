#pragma once
// The project walk: gitignore-aware, hidden entries included, links never followed,
// ".tarvixignore" and ".movaneignore" on top of every other ignore file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace movane::project_index {

struct WalkedEntry {
  std::string relative;  // "/"-separated, valid UTF-8, the raw name bytes
  // The open directory holding the file, its path and the file's name there, valid during the
  // visit: a stat through them resolves one name instead of the whole path.
  std::string_view dir_path;
  int dir_fd = -1;
  const char* name = nullptr;

  // Root joined with `relative`; built on demand (most visits need none).
  std::string full_path() const;
};

// Calls `visit` for every regular file that no ignore rule drops, in directory-listing
// order. An unreadable directory ends the walk with "<path>: <reason>"; an error from
// `visit` ends it with that error.
using WalkVisitor = std::function<Status(const WalkedEntry&)>;
Status walk_project_tree(const std::filesystem::path& root, const WalkVisitor& visit);

}  // namespace movane::project_index
