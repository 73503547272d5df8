#include "project_index/index_seed.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "project_index/sqlite_db.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

void remove_copy(const fs::path& copy) {
  for (const char* suffix : {"", "-journal"}) ::unlink((copy.string() + suffix).c_str());
}

// Copies left by a run that ended during one, whatever folder they were for: each is as large
// as the project's index.
void remove_unfinished_copies(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".seed") || name.ends_with(".seed-journal")) ::unlink(entry.path().c_str());
  }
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

Status place_index_copy(const fs::path& source, const fs::path& file) {
  const fs::path copy = file.string() + ".seed";
  remove_unfinished_copies(file.parent_path());
  Status copied = copy_index_database(source, copy);
  // A link fails when the name is taken, where a rename would replace that file.
  if (copied.ok() && ::link(copy.c_str(), file.c_str()) != 0)
    copied = index_db_error("cannot place " + file.string() + ": " + std::strerror(errno));
  remove_copy(copy);
  return copied;
}

}  // namespace movane::project_index
