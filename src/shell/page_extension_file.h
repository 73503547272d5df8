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
// bytes; answers that folder, for the web processes to load from. Where that file system will not
// map the module executable (mounted noexec), the same is done under
// `<runtime_dir>/<data_dir's name>/page-extension/`; where neither can, the answer is the error.
Result<std::string> write_page_extension(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& runtime_dir = {});

}  // namespace movane::shell
