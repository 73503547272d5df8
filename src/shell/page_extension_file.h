#pragma once
// The page extension travels inside the executable, since an update replaces that one file; it
// is written under the data directory for the web processes to load.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace movane::shell {

// The extension's bytes as built.
std::string_view embedded_page_extension();

// Writes the extension to `<data_dir>/page-extension/` unless the file there already holds these
// bytes; answers that folder, for the web processes to load from.
Result<std::string> write_page_extension(const std::filesystem::path& data_dir);

}  // namespace movane::shell
