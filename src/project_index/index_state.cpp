#include "project_index/index_state.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/leaked.h"
#include "projects/project_folder.h"
#include "project_index/index_seed.h"
#include "project_index/index_watch.h"
#include "project_index/index_watcher.h"
#include "project_index/search_tokens.h"
#include "project_index/sha256.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<IndexState>> entries;
};

Registry& registry() {
  static Registry& instance = platform::leaked<Registry>();
  return instance;
}

struct Environment {
  std::mutex mutex;
  std::optional<fs::path> data_dir;
};

Environment& environment() {
  static Environment& instance = platform::leaked<Environment>();
  return instance;
}

fs::path data_dir_or_die() {
  std::lock_guard lock(environment().mutex);
  if (!environment().data_dir) {
    std::fputs("project index used before the data directory was published\n", stderr);
    std::abort();
  }
  return *environment().data_dir;
}

fs::path indexes_dir() { return data_dir_or_die() / "indexes"; }

// The name hashes the canonical path's raw bytes: Linux names need not be UTF-8.
fs::path database_file_for(const std::string& canonical) { return indexes_dir() / (sha256_hex(canonical) + ".sqlite"); }

bool file_exists(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

Result<std::shared_ptr<IndexState>> create_index(const std::string& canonical) {
  std::error_code ec;
  fs::create_directories(indexes_dir(), ec);
  if (ec) return fail(ec.message());
  auto state = TRY(make_index_state(canonical, database_file_for(canonical)));
  state->watcher = start_index_watcher(state->root, state->pending);
  state->status.watching = state->watcher != nullptr;
  if (state->watcher) state->status.warning.reset();
  return state;
}

}  // namespace

IndexState::IndexState() = default;
IndexState::~IndexState() = default;

const char* const index_schema =
    "PRAGMA journal_mode=WAL;\n"
    "            CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, "
    "hash TEXT NOT NULL, language TEXT NOT NULL, imports TEXT NOT NULL);\n"
    "            CREATE TABLE IF NOT EXISTS chunks(id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
    "start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, text TEXT NOT NULL);\n"
    "            CREATE INDEX IF NOT EXISTS chunks_path ON chunks(path);\n"
    "            CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(path, symbols, terms, "
    "content, tokenize='unicode61');\n"
    "            CREATE TABLE IF NOT EXISTS symbols(path TEXT NOT NULL, name TEXT NOT NULL, "
    "kind TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL);\n"
    "            CREATE INDEX IF NOT EXISTS symbols_name ON symbols(name COLLATE NOCASE);\n"
    "            CREATE INDEX IF NOT EXISTS symbols_path ON symbols(path);\n"
    "            PRAGMA user_version=1;";

namespace {

// The logs go first: a log left beside a new file would be played into it.
Status remove_database_files(const fs::path& database_file) {
  for (const char* suffix : {"-wal", "-journal", "-shm", ""}) {
    const fs::path file = database_file.string() + suffix;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return index_db_error("cannot remove " + file.string() + ": " + std::strerror(errno));
  }
  return {};
}

Status set_up_database(Database& db) {
  if (sqlite3_busy_timeout(db.handle(), 10000) != SQLITE_OK) return db.error();
  // Before the schema: a new file gets 16 KiB pages (an existing one keeps its own), so a large
  // first build makes a quarter of the page reads and writes, and chunks rarely overflow a page.
  TRY(db.exec("PRAGMA page_size=16384"));
  // The index is derived from the files: with write-ahead logging, NORMAL stays consistent
  // after a crash and only skips the sync of every commit, which may lose the last pass. Set
  // before the schema, whose statements commit one by one: each would sync the disk.
  TRY(db.exec("PRAGMA synchronous=NORMAL"));
  // Before the schema, so the search table takes it: the first build's writer replays the
  // tokens its preparers made instead of tokenizing every row itself.
  TRY(replay_recorded_tokens(db));
  return db.exec(index_schema);
}

// A file that SQLite finds damaged or not a database is replaced by an empty one.
Result<Database> open_index_database(const fs::path& database_file) {
  auto db = TRY(Database::open(database_file.string()));
  Status ready = set_up_database(db);
  if (!ready.ok() && db.damaged()) {
    db = Database();
    TRY(remove_database_files(database_file));
    db = TRY(Database::open(database_file.string()));
    ready = set_up_database(db);
  }
  TRY(ready);
  return db;
}

}  // namespace

Result<std::shared_ptr<IndexState>> make_index_state(const fs::path& root, const fs::path& database_file) {
  auto state = std::make_shared<IndexState>();
  state->connection = TRY(open_index_database(database_file));
  state->root = root;
  state->database_file = database_file;
  state->pending = std::make_shared<PendingChanges>();
  state->status.warning = kWatchUnavailable;
  return state;
}

Status replace_index_database(IndexState& state) {
  // Every user of the connection holds the state's lock, so closing it here leaves no
  // statement or transaction of this index behind.
  state.connection = Database();
  TRY(remove_database_files(state.database_file));
  state.connection = TRY(open_index_database(state.database_file));
  // No pass has completed on the new file yet.
  IndexStatus& status = state.status;
  status.files = status.chunks = status.symbols = 0;
  status.updatedAt = status.changedFiles = status.skippedFiles = 0;
  std::lock_guard lock(state.pending->mutex);
  state.pending->needs_full = true;
  return {};
}

void set_index_data_dir(const fs::path& data_dir) {
  std::lock_guard lock(environment().mutex);
  environment().data_dir = data_dir;
}

Result<std::string> resolve_index_folder(const std::string& folder) { return projects::resolve_project_folder(folder); }

namespace {

// `from_checkout`: the database was placed from a seed whose fingerprints were taken from the
// checkout as it was made, so a new state's first pass compares them, as after a git operation
// below ".git", instead of reading every file.
Result<std::shared_ptr<IndexState>> open_canonical(const std::string& canonical, bool from_checkout = false) {
  std::lock_guard lock(registry().mutex);
  if (auto it = registry().entries.find(canonical); it != registry().entries.end()) return it->second;
  auto state = TRY(create_index(canonical));
  if (from_checkout) {
    std::lock_guard pending(state->pending->mutex);
    state->pending->needs_full = false;
    state->pending->changed.insert(state->root / ".git");
  }
  registry().entries.emplace(canonical, state);
  start_index_worker(state);
  return state;
}

bool is_registered(const std::string& canonical) {
  std::lock_guard lock(registry().mutex);
  return registry().entries.count(canonical) != 0;
}

// One copy at a time, and two opens of one new folder never place two: taken before the
// registry and any index.
std::mutex& seeding_lock() {
  static std::mutex& instance = platform::leaked<std::mutex>();
  return instance;
}

std::uint64_t file_size_or_zero(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Copies the locked state's database. Every user of the connection holds the state's lock:
// closed, the file alone is the last committed state (the last connection's close empties the
// log into it), and no lock of SQLite's is left for the copy's descriptor to drop. A log left
// behind leaves the copy to SQLite's backup.
Status copy_closed_database(IndexState& state, const fs::path& copy) {
  state.connection = Database();
  const std::string file = state.database_file.string();
  const bool log_left = file_size_or_zero(file + "-wal") != 0 || file_exists(file + "-journal");
  Status copied = log_left ? fail("log left") : copy_database_file(state.database_file, copy);
  // Closed on failure: the next reconcile builds the index again.
  state.connection = TRY(open_index_database(state.database_file));
  if (copied.ok()) return {};
  remove_database_copy(copy);
  return backup_database(state.connection, copy);
}

// A copy of the project's index once it holds a completed pass; empty when none can be had.
// Taken under the seeding lock, with no index locked.
IndexSeed copy_settled_index(const std::string& seed_folder, const std::string& canonical, bool before_checkout) {
  auto project = open_project_index(seed_folder);
  if (!project.ok() || (*project)->root == canonical) return {};
  IndexState& state = **project;
  std::lock_guard lock(state.mutex);
  // Still on its first pass (one transaction, nothing to copy yet): waiting for it costs the
  // launch that time once, where a second build beside it would cost every core the same again.
  if (state.status.updatedAt == 0 && !state.status.error) (void)reconcile_index(state, false);
  if (state.status.updatedAt == 0 || !state.connection.is_open()) return {};
  // Copies are made and placed under the seeding lock, which the caller holds: so a copy found
  // by the first copy into a folder is one that an earlier run left.
  static std::set<fs::path>& swept = platform::leaked<std::set<fs::path>>();
  if (swept.insert(indexes_dir()).second) remove_unfinished_copies(indexes_dir());
  static std::atomic<std::uint64_t> copies{0};
  const fs::path copy = state.database_file.string() + "." + std::to_string(++copies) + ".seed";
  if (!copy_closed_database(state, copy).ok()) {
    remove_database_copy(copy);
    return {};
  }
  return IndexSeed(copy, state.root, before_checkout);
}

}  // namespace

Result<std::shared_ptr<IndexState>> open_project_index(const std::string& folder) {
  const std::string canonical = TRY(resolve_index_folder(folder));
  return open_canonical(canonical);
}

IndexSeed take_index_seed(const std::string& project_folder) {
  std::lock_guard lock(seeding_lock());
  return copy_settled_index(project_folder, "", true);
}

Result<std::shared_ptr<IndexState>> open_project_index_from(const std::string& folder, IndexSeed seed) {
  const std::string canonical = TRY(resolve_index_folder(folder));
  bool from_checkout = false;
  {
    std::lock_guard lock(seeding_lock());
    const fs::path file = database_file_for(canonical);
    // A failed placing leaves the index to be built from the files alone.
    if (!seed.empty() && !is_registered(canonical) && !file_exists(file)) {
      auto placed = seed.place(canonical, file);
      from_checkout = placed.ok() && *placed;
    }
  }
  return open_canonical(canonical, from_checkout);
}

Result<std::shared_ptr<IndexState>> open_project_index_from(const std::string& folder, const std::string& seed_folder) {
  const std::string canonical = TRY(resolve_index_folder(folder));
  IndexSeed seed;
  if (!is_registered(canonical) && !file_exists(database_file_for(canonical))) {
    std::lock_guard lock(seeding_lock());
    seed = copy_settled_index(seed_folder, canonical, false);
  }
  return open_project_index_from(folder, std::move(seed));
}

void forget_project_index(const std::string& folder) {
  auto canonical = resolve_index_folder(folder);
  std::vector<std::shared_ptr<IndexState>> dropped;  // closed after the registry is free again
  std::lock_guard lock(registry().mutex);
  for (const std::string& key : {canonical ? *canonical : folder, folder}) {
    auto it = registry().entries.find(key);
    if (it == registry().entries.end()) continue;
    dropped.push_back(std::move(it->second));
    registry().entries.erase(it);
  }
}

void unregister_index(const IndexState* state) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().entries.find(state->root.string());
  if (it != registry().entries.end() && it->second.get() == state) registry().entries.erase(it);
}

namespace {
// Both writers list the fields in declared order; `json` then prints them in byte order.
template <class Json>
Json status_value(const IndexStatus& status) {
  Json value = Json::object();
  value["files"] = status.files;
  value["chunks"] = status.chunks;
  value["symbols"] = status.symbols;
  value["updatedAt"] = status.updatedAt;
  value["changedFiles"] = status.changedFiles;
  value["skippedFiles"] = status.skippedFiles;
  value["watching"] = status.watching;
  value["warning"] = status.warning ? Json(*status.warning) : Json(nullptr);
  value["error"] = status.error ? Json(*status.error) : Json(nullptr);
  return value;
}
}  // namespace

nlohmann::json index_status_to_value(const IndexStatus& status) { return status_value<nlohmann::json>(status); }

nlohmann::ordered_json index_status_to_record(const IndexStatus& status) {
  return status_value<nlohmann::ordered_json>(status);
}

}  // namespace movane::project_index
