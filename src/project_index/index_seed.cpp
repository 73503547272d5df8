#include "project_index/index_seed.h"

#include <unistd.h>

#include <memory>

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

Result<bool> has_files(Database& db) {
  auto stmt = TRY(db.prepare("SELECT 1 FROM files LIMIT 1"));
  return stmt.step();
}

void remove_copy(const fs::path& copy) {
  for (const char* suffix : {"", "-journal"}) ::unlink((copy.string() + suffix).c_str());
}

}  // namespace

Status copy_index_database(const fs::path& source, const fs::path& target) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(source.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, CloseConnection> from(opened);
  if (rc != SQLITE_OK) return index_db_error(opened ? sqlite3_errmsg(opened) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(from.get(), 10000);
  auto to = TRY(Database::open(target.string()));
  // A torn copy is only possible if the system itself goes down within seconds; the first pass
  // on it commits and checkpoints, which syncs the file. Syncing here would cost the launch the
  // time to write the whole file to disk.
  TRY(to.exec("PRAGMA synchronous=OFF"));
  std::unique_ptr<sqlite3_backup, FinishBackup> backup(sqlite3_backup_init(to.handle(), "main", from.get(), "main"));
  if (!backup) return to.error();
  // One step: the source stays in one read transaction, so the copy is one committed state.
  const int step = sqlite3_backup_step(backup.get(), -1);
  if (step != SQLITE_DONE) return index_db_error(sqlite3_errstr(step));
  if (sqlite3_backup_finish(backup.release()) != SQLITE_OK) return to.error();
  return {};
}

void seed_index(IndexState& state) {
  const fs::path source = *state.seed_database;
  state.seed_database.reset();
  if (!state.connection.is_open()) return;
  auto filled = has_files(state.connection);
  if (!filled.ok() || *filled) return;
  const fs::path copy = state.database_file.string() + ".seed";
  remove_copy(copy);  // left by a run that ended during a copy
  Status seeded = copy_index_database(source, copy);
  if (seeded.ok()) seeded = adopt_index_database(state, copy);
  if (seeded.ok()) return;
  remove_copy(copy);
  if (!state.connection.is_open()) (void)replace_index_database(state);
}

}  // namespace movane::project_index
