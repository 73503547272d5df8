#pragma once
// System error texts and small file helpers shared by every subsystem.
#include <filesystem>
#include <string>

#include "platform/owned_fd.h"
#include "platform/result.h"

namespace movane::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The whole content of a file, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace movane::platform
