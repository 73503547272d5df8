#pragma once
// One open project index: its database, status, pending watcher changes, and the
// process-wide registry through which every caller reaches it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "project_index/index_seed.h"
#include "project_index/sqlite_db.h"

namespace movane::project_index {

struct IndexStatus {
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;
  std::uint64_t symbols = 0;
  std::uint64_t updatedAt = 0;
  std::uint64_t changedFiles = 0;
  std::uint64_t skippedFiles = 0;
  bool watching = false;
  std::optional<std::string> warning;
  std::optional<std::string> error;
};

// What the watcher saw since the last pass. Lock order: IndexState, then this.
struct PendingChanges {
  std::mutex mutex;
  std::set<std::filesystem::path> changed;
  bool needs_full = true;
};

class IndexWatcher;  // the folder's recursive watcher; stops when destroyed
struct IndexWatcherDeleter {
  void operator()(IndexWatcher* watcher) const;
};
using IndexWatcherHandle = std::unique_ptr<IndexWatcher, IndexWatcherDeleter>;

struct IndexState {
  IndexState();
  ~IndexState();
  std::mutex mutex;  // held by every pass, query and command for its whole run
  IndexWatcherHandle watcher;
  std::filesystem::path root;  // canonical folder, the registry key
  std::filesystem::path database_file;
  IndexStatus status;
  Database connection;  // closed only while a replacement for a damaged file could not be opened
  std::shared_ptr<PendingChanges> pending;
};

inline constexpr const char* kWatchUnavailable =
    "File watching unavailable; changes are reconciled before every search.";

// The exact batch run on every open.
extern const char* const index_schema;

// The data directory (its "indexes" sub-folder holds the databases). Using the index
// before this is set ends the process.
void set_index_data_dir(const std::filesystem::path& data_dir);

// Canonical folder path of `folder`, or the user-facing reason it is unusable.
Result<std::string> resolve_index_folder(const std::string& folder);

// The state of a database file for an already canonical root, without registry entry,
// watcher or worker (benchmarks and tests drive it with reconcile_index).
Result<std::shared_ptr<IndexState>> make_index_state(const std::filesystem::path& root,
                                                     const std::filesystem::path& database_file);

Result<std::shared_ptr<IndexState>> open_project_index(const std::string& folder);

// A copy of the project's index at `project_folder`, taken just before a checkout of its files
// is made (a worker's worktree), for open_project_index_from below; empty when none can be had.
// A project index that has not completed a pass yet is brought to one first, on the calling
// thread, so the two never build the same rows side by side. Runs with no index locked.
IndexSeed take_index_seed(const std::string& project_folder);

// As open_project_index, for that checkout: when the folder has no database file yet, the seed
// is put in place as its database before it opens, and its first pass compares the fingerprints
// the seed took from the checkout, rewriting only the files that differ.
Result<std::shared_ptr<IndexState>> open_project_index_from(const std::string& folder, IndexSeed seed);

// The same for a checkout of the project at `seed_folder` made earlier: its first pass re-reads
// every file, still rewriting only those that differ.
Result<std::shared_ptr<IndexState>> open_project_index_from(const std::string& folder, const std::string& seed_folder);

// Closes the locked state's connection, removes its database file with the file's logs, and
// opens an empty one (its next pass is full). The index is derived from the files, so this is
// how a damaged one heals and how a rebuild starts.
Status replace_index_database(IndexState& state);

// Drops the registry entries of a folder (a removed project's, or one nobody works in any
// more), under the path it resolves to now and under the path as given; holders keep theirs.
// The index stops (watcher, worker) once its last holder is gone; the next open starts it again.
void forget_project_index(const std::string& folder);

// Drops the registry entry only while it still holds this very state.
void unregister_index(const IndexState* state);

// Keys print in byte order (inside query answers).
nlohmann::json index_status_to_value(const IndexStatus& status);
// Keys print in declared order (the status command's record).
nlohmann::ordered_json index_status_to_record(const IndexStatus& status);

}  // namespace movane::project_index
