#pragma once
// Where a project folder really is, as the sidebar and the project index both resolve it.
#include <string>

#include "platform/result.h"

namespace movane::projects {

inline constexpr const char* kFolderUnavailable =
    "The project folder is unavailable. Reconnect the drive or open its new location.";

// The folder's canonical path: absolute, an existing directory (links followed), resolved.
Result<std::string> resolve_project_folder(const std::string& path);

}  // namespace movane::projects
