#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project_index/file_preparation.h"
#include "project_index/index_state.h"

namespace movane::project_index {

inline constexpr std::size_t kMaxIndexedFiles = 50000;

// Files to read before a pass spreads the reading over worker threads; the watcher's small
// batches stay on the calling thread.
inline constexpr std::size_t kParallelPassMinFiles = 32;

// Brings the locked state's database up to date with its folder in one transaction. The files
// are read and prepared on the process's shared worker pool (`threads` 0), on the calling thread
// (1) or on that many threads of the pass's own, and written by the calling thread in walk
// order, so the rows are the same whatever the thread count.
Status index_project_files(IndexState& state, bool full, const std::set<std::filesystem::path>& changed,
                           unsigned threads = 0);

}  // namespace movane::project_index
