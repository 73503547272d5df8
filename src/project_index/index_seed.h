#pragma once
// A new index that starts from a copy of another index's database (a worker's worktree holds
// the project's files at the commit it was made from): each index keeps its own file.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "project_index/sqlite_db.h"

namespace movane::project_index {

// Copies a database file that no connection has open (so the file alone is its last committed
// state, and no lock of SQLite's goes when the copy closes its descriptor) into the new file
// `target`, in the kernel.
Status copy_database_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the database of an open connection into the new file `target` through SQLite's backup,
// in one step, so the copy is one committed state.
Status backup_database(Database& source, const std::filesystem::path& target);

// A copy of a project's index waiting for its checkout's folder; the copy goes with it unless
// it was put in place.
class IndexSeed {
 public:
  IndexSeed() = default;
  // `before_checkout`: the copy was taken before the checkout's files were read from the
  // project's.
  IndexSeed(std::filesystem::path copy, std::filesystem::path project_root, bool before_checkout)
      : copy_(std::move(copy)), project_root_(std::move(project_root)), before_checkout_(before_checkout) {}
  IndexSeed(IndexSeed&& other) noexcept;
  IndexSeed& operator=(IndexSeed&& other) noexcept;
  ~IndexSeed();

  bool empty() const { return copy_.empty(); }

  // Puts the copy in place as `file` for the checkout at `checkout_root`, only if no file has
  // that name by then. For a copy taken before the checkout, a row whose project file still has
  // the stored fingerprint, and whose checkout file is a regular file of the same size, takes
  // the checkout file's fingerprint, so the first pass need not read it. Answers whether the
  // fingerprints were looked at that way.
  Result<bool> place(const std::filesystem::path& checkout_root, const std::filesystem::path& file);
  // The rows the last place gave the checkout's fingerprint.
  std::size_t fingerprints_taken() const { return taken_; }

 private:
  void remove_copy();
  std::filesystem::path copy_;
  std::filesystem::path project_root_;
  bool before_checkout_ = false;
  std::size_t taken_ = 0;
};

// Removes a copy that was not put in place, with whatever logs SQLite left beside it.
void remove_database_copy(const std::filesystem::path& copy);

// Copies left by a run that ended during one, whatever folder they were for: each is as large
// as the project's index.
void remove_unfinished_copies(const std::filesystem::path& folder);

}  // namespace movane::project_index
