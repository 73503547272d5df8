#pragma once
// A new index that starts from a copy of another index's database (a worker's worktree holds
// the project's files at the commit it was made from), taken through SQLite as one consistent
// snapshot while the other index keeps working.
#include <filesystem>

#include "platform/result.h"

namespace movane::project_index {

// Copies the database `source` (only read; other connections may write it meanwhile) into the
// new file `target`.
Status copy_index_database(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies `source` beside `file` and puts the copy in place under that name only if no file has
// it by then, so a database that some open has made meanwhile is never replaced. Copies that a
// run left unfinished beside it go first, so the caller keeps copies from running at once.
Status place_index_copy(const std::filesystem::path& source, const std::filesystem::path& file);

}  // namespace movane::project_index
