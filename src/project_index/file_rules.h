#pragma once
// Which files the project index takes and which paths it never touches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace movane::project_index {

inline constexpr std::size_t kMaxIndexedFileBytes = 524288;
inline constexpr std::size_t kMaxIndexedLineBytes = 4000;

// Looks only at the last component of a relative or absolute path.
bool is_indexable_file(std::string_view path);
// True when any "/"-separated component names build output, dependencies, tool state or a secret.
bool is_excluded_index_path(std::string_view path);
// The walker's filter for one entry name below the root: false drops it (and its subtree).
bool walk_entry_filter(std::string_view name);

// The text of the last component after its last "." (none when that "." is the first character).
std::optional<std::string_view> file_extension(std::string_view path);

bool is_valid_utf8(std::string_view bytes);

// Cuts at a character boundary and, where possible, at the last line end within `max_bytes`.
std::string truncate_text(std::string_view text, std::size_t max_bytes);

}  // namespace movane::project_index
