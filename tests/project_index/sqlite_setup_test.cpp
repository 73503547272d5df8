#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "project_index/sqlite_db.h"
#include "test_support.h"

namespace pi = movane::project_index;
using movane::test::TempDir;

namespace {

enum Seen { configured = 1, counted = 2, wrote = 4 };

// In a child process, where SQLite can start afresh whatever this process has done with it:
// whether the setup took, whether a real database's allocations were counted, and whether the
// connection worked.
int setup_in_child(bool initialise_first, const std::string& file) {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  sqlite3_shutdown();
  if (initialise_first) sqlite3_initialize();
  int seen = pi::configure_sqlite_for_process() ? configured : 0;
  const sqlite3_int64 before = sqlite3_memory_used();
  {
    auto db = pi::Database::open(file);
    if (db.ok() && db->exec("CREATE TABLE t(x); INSERT INTO t VALUES('row')").ok()) seen |= wrote;
    if (sqlite3_memory_used() > before) seen |= counted;
  }
  ::_exit(seen);
}

TEST(SqliteSetup, StopsCountingAllocationsOnlyBeforeSqliteStarts) {
  TempDir dir;
  const struct {
    bool initialise_first;
    int seen;
  } cases[] = {{false, configured | wrote}, {true, counted | wrote}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = (dir / ("db" + std::to_string(n++) + ".sqlite")).string();
    EXPECT_EQ(setup_in_child(c.initialise_first, file), c.seen) << "initialised first: " << c.initialise_first;
  }
}

}  // namespace
