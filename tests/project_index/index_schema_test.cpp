#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

#include "project_index/index_state.h"
#include "project_index/indexing_pass.h"
#include "project_index/sqlite_db.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

// The system's file layer with every sync counted: made the default while it lives, so the
// connections the index opens go through it.
class CountingVfs {
 public:
  CountingVfs() : real_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *real_;
    vfs_.zName = "movane-counting";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &CountingVfs::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  CountingVfs(const CountingVfs&) = delete;
  int syncs() const { return syncs_.load(); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    CountingVfs* owner;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* self = static_cast<CountingVfs*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->owner = self;
    f->base.pMethods = nullptr;
    const int rc = self->real_->xOpen(self->real_, name, f->real, flags, out_flags);
    if (f->real->pMethods) {
      self->methods_ = *f->real->pMethods;
      self->methods_.xClose = [](sqlite3_file* p) { return real(p)->pMethods->xClose(real(p)); };
      self->methods_.xRead = [](sqlite3_file* p, void* b, int n, sqlite3_int64 at) {
        return real(p)->pMethods->xRead(real(p), b, n, at);
      };
      self->methods_.xWrite = [](sqlite3_file* p, const void* b, int n, sqlite3_int64 at) {
        return real(p)->pMethods->xWrite(real(p), b, n, at);
      };
      self->methods_.xTruncate = [](sqlite3_file* p, sqlite3_int64 size) {
        return real(p)->pMethods->xTruncate(real(p), size);
      };
      self->methods_.xSync = [](sqlite3_file* p, int flags) {
        ++reinterpret_cast<File*>(p)->owner->syncs_;
        return real(p)->pMethods->xSync(real(p), flags);
      };
      self->methods_.xFileSize = [](sqlite3_file* p, sqlite3_int64* size) {
        return real(p)->pMethods->xFileSize(real(p), size);
      };
      self->methods_.xLock = [](sqlite3_file* p, int level) { return real(p)->pMethods->xLock(real(p), level); };
      self->methods_.xUnlock = [](sqlite3_file* p, int level) { return real(p)->pMethods->xUnlock(real(p), level); };
      self->methods_.xCheckReservedLock = [](sqlite3_file* p, int* out) {
        return real(p)->pMethods->xCheckReservedLock(real(p), out);
      };
      self->methods_.xFileControl = [](sqlite3_file* p, int op, void* arg) {
        return real(p)->pMethods->xFileControl(real(p), op, arg);
      };
      self->methods_.xSectorSize = [](sqlite3_file* p) { return real(p)->pMethods->xSectorSize(real(p)); };
      self->methods_.xDeviceCharacteristics = [](sqlite3_file* p) {
        return real(p)->pMethods->xDeviceCharacteristics(real(p));
      };
      self->methods_.xShmMap = [](sqlite3_file* p, int region, int size, int extend, void volatile** out) {
        return real(p)->pMethods->xShmMap(real(p), region, size, extend, out);
      };
      self->methods_.xShmLock = [](sqlite3_file* p, int offset, int n, int flags) {
        return real(p)->pMethods->xShmLock(real(p), offset, n, flags);
      };
      self->methods_.xShmBarrier = [](sqlite3_file* p) { real(p)->pMethods->xShmBarrier(real(p)); };
      self->methods_.xShmUnmap = [](sqlite3_file* p, int remove) {
        return real(p)->pMethods->xShmUnmap(real(p), remove);
      };
      self->methods_.xFetch = [](sqlite3_file* p, sqlite3_int64 at, int n, void** out) {
        return real(p)->pMethods->xFetch(real(p), at, n, out);
      };
      self->methods_.xUnfetch = [](sqlite3_file* p, sqlite3_int64 at, void* page) {
        return real(p)->pMethods->xUnfetch(real(p), at, page);
      };
      f->base.pMethods = &self->methods_;
    }
    return rc;
  }

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::atomic<int> syncs_{0};
};

std::string query_text(pi::Database& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok()) return "";
  auto row = stmt->step();
  EXPECT_TRUE(row.ok());
  return row.ok() && *row ? stmt->column_text(0) : "";
}

// The schema as the file stores it.
std::string stored_schema(pi::Database& db) {
  return query_text(db,
                    "SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), ';') FROM "
                    "(SELECT * FROM sqlite_master ORDER BY name)") +
         " user_version=" + query_text(db, "PRAGMA user_version") + " journal=" + query_text(db, "PRAGMA journal_mode");
}

// Creating an index's schema wrote each statement as a transaction of its own, each synced to
// the disk; an index is derived data, so it syncs no more than a pass does.
TEST(IndexSchema, ANewIndexIsCreatedWithoutASyncPerStatement) {
  TempDir dir;
  CountingVfs counting;
  auto state = pi::make_index_state(dir.path(), dir / "new.sqlite");
  ASSERT_TRUE(state.ok()) << state.error();
  // The new file's switch to the log (its first page under a rollback journal) syncs; the
  // statements after it do not.
  EXPECT_LE(counting.syncs(), 3);
  const int after_create = counting.syncs();
  state = pi::make_index_state(dir.path(), dir / "new.sqlite");  // opened again, as at every start
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(counting.syncs(), after_create);
}

// The schema a new index gets is what the schema text alone makes, and a file made by that text
// on a plain connection (as every earlier version made them) opens, keeps its rows and takes
// passes as before.
TEST(IndexSchema, NewAndEarlierFilesHoldTheSchemaOfTheSchemaText) {
  TempDir dir;
  fs::create_directories(dir / "project");
  write_file(dir / "project/lib.rs", "use std::io;\nfn parse_config() {}\n");
  std::string made_by_text;
  {
    auto plain = pi::Database::open((dir / "earlier.sqlite").string());
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(plain->exec(pi::index_schema).ok());
    ASSERT_TRUE(plain->exec("INSERT INTO files VALUES('kept.rs','1:1','','rs','')").ok());
    made_by_text = stored_schema(*plain);
  }
  for (const char* name : {"new.sqlite", "earlier.sqlite"}) {
    auto state = pi::make_index_state(dir / "project", dir / name);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(stored_schema((*state)->connection), made_by_text) << name;
    std::lock_guard lock((*state)->mutex);
    ASSERT_TRUE(pi::index_project_files(**state, false, {}, 1).ok()) << name;
    EXPECT_EQ((*state)->status.files, 1u) << name;  // the stored row of a gone file is removed
    EXPECT_EQ(query_text((*state)->connection, "SELECT name FROM symbols"), "parse_config") << name;
    EXPECT_EQ(query_text((*state)->connection, "PRAGMA integrity_check"), "ok") << name;
  }
}

}  // namespace
