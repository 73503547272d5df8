#pragma once
// A new index that starts from a copy of another index's database (a worker's worktree holds
// the project's files at the commit it was made from), taken through SQLite as one consistent
// snapshot while the other index keeps working.
#include <filesystem>

#include "platform/result.h"
#include "project_index/index_state.h"

namespace movane::project_index {

// Copies the database `source` (only read, other connections may write it meanwhile) into the
// new file `target`.
Status copy_index_database(const std::filesystem::path& source, const std::filesystem::path& target);

// Before the first pass of the locked state, when it was opened with a seed and is still
// empty: its database becomes a copy of the seed. Any failure leaves it an empty database,
// which the pass then fills from the files as usual.
void seed_index(IndexState& state);

}  // namespace movane::project_index
