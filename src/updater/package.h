#pragma once
// Update packages: a .tar.gz holding the `movane` executable, put in place of the running one.
#include <string>

#include "platform/result.h"

namespace movane::updater {

// Extracts `movane` from the package beside `target` (same folder, so the rename stays on one
// file system) with mode 0755, syncs it, renames it over `target` and syncs the folder.
// On any failure `target` is untouched and no temporary file is left.
Status install_package(const std::string& package, const std::string& target);

// The running executable, resolved once at start-up (after a replace "/proc/self/exe" names
// the old, deleted file).
const std::string& running_executable();

}  // namespace movane::updater
