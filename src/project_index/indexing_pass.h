#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project_index/index_state.h"

namespace movane::project_index {

inline constexpr std::size_t kMaxIndexedFiles = 50000;

struct TextChunk {
  std::uint64_t start_line;  // 1-based, inclusive
  std::uint64_t end_line;
  std::string text;
};

// At most 50 lines and 3800 bytes (one line feed counted per line), overlapping by a fifth.
std::vector<TextChunk> chunk_text(std::string_view text);

// "{size}:{mtime in ns}" of a file, links followed.
Result<std::string> file_fingerprint(const std::filesystem::path& path);

// Brings the locked state's database up to date with its folder in one transaction.
Status index_project_files(IndexState& state, bool full,
                           const std::set<std::filesystem::path>& changed);

}  // namespace movane::project_index
