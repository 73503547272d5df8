#pragma once
// The one safe way to read a stored relative path back as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace movane::project_index {

// The file's text; nullopt when the file is refused (directory, too large, NUL byte,
// not UTF-8, an overlong line); an error sentence otherwise.
Result<std::optional<std::string>> read_indexed_source(const std::filesystem::path& root,
                                                       std::string_view relative_path);
// The same into `buffer`, which a caller reading many files keeps so that its memory is reused:
// true with the text in `buffer`, false when refused (`buffer` is then empty).
Result<bool> read_indexed_source_into(const std::filesystem::path& root, std::string_view relative_path,
                                      std::string& buffer);

}  // namespace movane::project_index
