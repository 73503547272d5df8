#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "project_index/index_state.h"
#include "project_index/indexing_pass.h"
#include "project_index/ordered_work.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

TEST(OrderedWork, HandsResultsBackInItemOrderWithinTheWindow) {
  constexpr std::size_t kItems = 500, kWindow = 6;
  std::atomic<std::size_t> consumed{0}, most_ahead{0};
  {
    pi::OrderedWork<std::size_t> work(kItems, 4, kWindow, [&](std::size_t item, unsigned worker) {
      EXPECT_LT(worker, 4u);
      const std::size_t ahead = item - consumed.load();
      std::size_t seen = most_ahead.load();
      while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
      }
      // Uneven job lengths so that later items often finish first.
      std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 300));
      return item * 3;
    });
    for (std::size_t i = 0; i < kItems; ++i) {
      ASSERT_EQ(work.next(), i * 3);
      consumed = i + 1;
    }
  }
  // The consumer notes its progress just after next() returns, so one more item may have begun.
  EXPECT_LE(most_ahead.load(), kWindow);
}

// A slow item holds back none of those after it, within the window.
TEST(OrderedWork, HandsResultsBackAsTheyFinishWithinTheWindow) {
  constexpr std::size_t kItems = 300, kWindow = 6;
  std::atomic<bool> others_taken{false};
  std::atomic<std::size_t> consumed{0}, most_ahead{0};
  std::vector<int> seen(kItems, 0);
  pi::WorkerPool pool(4);
  {
    pi::OrderedWork<std::size_t> work(
        pool, kItems, kWindow, pi::ResultOrder::finished, [&](std::size_t item, unsigned) {
          const std::size_t ahead = item - consumed.load();
          std::size_t most = most_ahead.load();
          while (ahead > most && !most_ahead.compare_exchange_weak(most, ahead)) {
          }
          if (item == 0) {  // until the consumer has had the others of the window
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!others_taken && std::chrono::steady_clock::now() < give_up)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 300));
          }
          return item * 3;
        });
    for (std::size_t i = 0; i < kItems; ++i) {
      auto [item, result] = work.next_finished();
      ASSERT_LT(item, kItems);
      EXPECT_EQ(result, item * 3);
      ++seen[item];
      if (i < kWindow - 1) {
        EXPECT_NE(item, 0u) << "the slow first item came back before the others";
      }
      if (i == kWindow - 2) others_taken = true;
      consumed = i + 1;
    }
  }
  EXPECT_TRUE(others_taken);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(kItems));
  EXPECT_LE(most_ahead.load(), kWindow);
}

TEST(OrderedWork, StoppingEarlyJoinsEveryWorker) {
  std::atomic<std::size_t> ran{0};
  {
    pi::OrderedWork<int> work(100000, 8, 16, [&](std::size_t, unsigned) {
      ++ran;
      return 1;
    });
    EXPECT_EQ(work.next(), 1);
    EXPECT_EQ(work.next(), 1);
  }  // the consumer gives up after two results, as a pass does on its first error
  EXPECT_LE(ran.load(), 2u + 16u);
}

TEST(OrderedWork, ResultsGivenBackAreFreedByTheWorkers) {
  constexpr std::size_t kItems = 400, kWindow = 8;
  std::mutex mutex;
  std::size_t freed = 0, freed_by_consumer = 0;
  const std::thread::id consumer = std::this_thread::get_id();
  auto freeing = [&](int* value) {
    std::lock_guard lock(mutex);
    ++freed;
    freed_by_consumer += std::this_thread::get_id() == consumer;
    delete value;
  };
  {
    pi::OrderedWork<std::shared_ptr<int>> work(kItems, 4, kWindow, [&](std::size_t item, unsigned) {
      return std::shared_ptr<int>(new int(static_cast<int>(item)), freeing);
    });
    for (std::size_t i = 0; i < kItems; ++i) {
      std::shared_ptr<int> result = work.next();
      ASSERT_EQ(*result, static_cast<int>(i));
      work.give_back(std::move(result));
    }
  }
  EXPECT_EQ(freed, kItems);
  // Left to the consumer: the window's last items, taken by workers before they were given back,
  // and the two the consumer held when the last item was taken (one in its hands, one given back).
  EXPECT_LE(freed_by_consumer, kWindow + 2);
}

// A real tree: the front end's sources (TypeScript, TSX), the index's own C++ sources, and
// generated Rust and refused files.
void make_tree(const fs::path& root) {
  fs::create_directories(root);
  fs::copy(fs::path(MOVANE_SOURCE_DIR) / "ui/src", root / "ui", fs::copy_options::recursive);
  fs::copy(fs::path(MOVANE_SOURCE_DIR) / "src/project_index", root / "native", fs::copy_options::recursive);
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    write_file(root / ("crate/m" + n + ".rs"), "use std::io;\nstruct S" + n + " { x: u32 }\nimpl S" + n +
                                                   " {\n  fn get(&self) -> u32 { self.x }\n}\n" + "trait T" + n +
                                                   " { fn t(&self); }\n");
  }
  write_file(root / "crlf.txt", "alpha\r\nbeta\r\n");
  write_file(root / "unicode.md",
             "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
             "e \xf0\x9f\x91\x8d na\xc3\xafve "
             "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac Stra\xc3\x9f"
             "e\n");
  write_file(root / "binary.dat.txt", std::string("a\0b", 3));
  write_file(root / "bad-utf8.txt", "\xff\xfe\n");
  write_file(root / "empty.ts", "");
}

// Whether another process sees a read lock where SQLite's connections hold their shared lock of a
// database file (F_GETLK reports the locks of other processes only).
bool others_see_shared_lock(const fs::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;  // SQLite's shared range: past its pending and reserved bytes
    probe.l_len = 510;
    const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
    ::_exit(held ? 1 : 0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Descriptors of this process open on `file`.
int descriptors_of(const fs::path& file) {
  const fs::path target = fs::canonical(file);
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) n += fs::read_symlink(entry, ec) == target;
  return n;
}

class ParallelPass : public testing::Test {
 protected:
  TempDir dir;
  fs::path root() const { return dir / "project"; }

  std::shared_ptr<pi::IndexState> open(const std::string& name) {
    auto made = pi::make_index_state(root(), dir / name);
    EXPECT_TRUE(made.ok()) << made.error();
    return *made;
  }
  static movane::Status pass(pi::IndexState& state, unsigned threads) {
    std::lock_guard lock(state.mutex);
    return pi::index_project_files(state, false, {}, threads);
  }
  // Every row of every table whatever its row id (a pooled pass writes files in the order their
  // preparation finishes), each search row beside its chunk, and what a search finds and ranks.
  static std::string dump(pi::IndexState& state) {
    std::string out;
    for (const char* sql :
         {"SELECT path,fingerprint,hash,language,imports FROM files ORDER BY path",
          "SELECT c.path,c.start_line,c.end_line,c.text,s.path,s.symbols,s.terms,s.content FROM chunks c "
          "LEFT JOIN search s ON s.rowid=c.id ORDER BY 1,2,3",
          "SELECT count(*) FROM search", "SELECT * FROM symbols ORDER BY path,start_line,end_line,name,kind",
          "SELECT c.path,c.start_line,printf('%.9f',bm25(search)) FROM search JOIN chunks c ON c.id=search.rowid "
          "WHERE search MATCH 'struct OR fn OR return OR creme OR state' ORDER BY 1,2"})
      out += movane::test::query_rows(state.connection, sql);
    return out;
  }
  static std::string query_text(pi::IndexState& state, const char* sql) {
    auto stmt = state.connection.prepare(sql);
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok()) return "";
    auto row = stmt->step();
    EXPECT_TRUE(row.ok());
    return row.ok() && *row ? stmt->column_text(0) : "";
  }
  // The indexes of the row tables, as their statements.
  static std::string row_indexes(pi::IndexState& state) {
    return query_text(state,
                      "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE type='index' AND "
                      "sql IS NOT NULL ORDER BY name)");
  }
  // The full-text index agrees with its rows (the dump compares the rows only).
  static void expect_sound_search(pi::IndexState& state) {
    EXPECT_TRUE(state.connection.exec("INSERT INTO search(search,rank) VALUES('integrity-check',1)").ok());
    EXPECT_NE(query_text(state, "SELECT count(*) FROM search WHERE search MATCH 'struct*'"), "0");
  }
  static void expect_same_figures(const pi::IndexState& a, const pi::IndexState& b) {
    EXPECT_EQ(a.status.files, b.status.files);
    EXPECT_EQ(a.status.chunks, b.status.chunks);
    EXPECT_EQ(a.status.symbols, b.status.symbols);
    EXPECT_EQ(a.status.changedFiles, b.status.changedFiles);
    EXPECT_EQ(a.status.skippedFiles, b.status.skippedFiles);
  }
  // The rows and figures of a one-thread pass, and sound search tables.
  static void expect_same_index(pi::IndexState& serial, pi::IndexState& parallel) {
    expect_same_figures(serial, parallel);
    EXPECT_EQ(dump(serial), dump(parallel));
    expect_sound_search(serial);
    expect_sound_search(parallel);
  }
};

TEST_F(ParallelPass, WritesExactlyTheRowsOfAOneThreadPass) {
  make_tree(root());
  auto serial = open("serial.sqlite");
  auto parallel = open("parallel.sqlite");

  ASSERT_TRUE(pass(*serial, 1).ok());
  ASSERT_TRUE(pass(*parallel, 6).ok());
  EXPECT_GT(serial->status.files, 100u);
  EXPECT_GT(serial->status.symbols, 200u);
  EXPECT_EQ(serial->status.skippedFiles, 2u);
  expect_same_index(*serial, *parallel);
  // Each generated file's symbols are its own: names, kinds and lines as in the first one's, with
  // its number (symbols are written many to a statement, across files).
  auto symbols_of = [&](int i) {
    const std::string sql =
        "SELECT group_concat(name || ':' || kind || ':' || start_line || '-' || end_line, ' ') "
        "FROM (SELECT * FROM symbols WHERE path='crate/m" +
        std::to_string(i) + ".rs' ORDER BY start_line, name, kind)";
    return query_text(*parallel, sql.c_str());
  };
  const std::string first = symbols_of(0);
  EXPECT_EQ(first, "S0:struct_item:2-2 get:function_item:4-4 T0:trait_item:6-6 t:function_signature_item:6-6");
  for (int i = 1; i < 40; ++i) {
    std::string expected = first;
    for (std::size_t at = 0; (at = expected.find("S0:", at)) != std::string::npos; at += 2)
      expected.replace(at, 3, "S" + std::to_string(i) + ":");
    for (std::size_t at = 0; (at = expected.find("T0:", at)) != std::string::npos; at += 2)
      expected.replace(at, 3, "T" + std::to_string(i) + ":");
    EXPECT_EQ(symbols_of(i), expected) << i;
  }

  // Every file touched (same text, new fingerprints), 35 edited, 3 gone: all three outcomes
  // again on many threads.
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    struct timespec times[2] = {{2000, 7}, {2000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
  }
  for (int i = 0; i < 35; ++i)
    write_file(root() / ("crate/m" + std::to_string(i) + ".rs"), "fn edited" + std::to_string(i) + "() {}\n");
  for (const char* gone : {"crate/m39.rs", "crlf.txt", "ui/main.tsx"}) n += fs::remove(root() / gone);
  ASSERT_EQ(n, 3);
  ASSERT_TRUE(pass(*serial, 1).ok());
  ASSERT_TRUE(pass(*parallel, 6).ok());
  EXPECT_EQ(serial->status.changedFiles, 38u);
  expect_same_index(*serial, *parallel);
}

// The search rows of a pooled pass get the tokens its preparers made: what a search finds follows
// the files through a rewrite and a removal.
TEST_F(ParallelPass, SearchesFollowRewrittenAndRemovedFiles) {
  make_tree(root());
  write_file(root() / "notes/words.md", "zebraword quokkaword Cr\xc3\xa8me\n");
  write_file(root() / "notes/gone.md", "wombatword\n");
  auto state = open("index.sqlite");
  auto found = [&](const char* query) {
    auto stmt = state->connection.prepare(
        "SELECT group_concat(path, ' ') FROM (SELECT DISTINCT c.path AS path FROM search JOIN chunks c ON "
        "c.id=search.rowid WHERE search MATCH ?1 ORDER BY 1)");
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok()) return std::string("?");
    stmt->bind(1, std::string_view(query));
    auto row = stmt->step();
    EXPECT_TRUE(row.ok());
    return row.ok() && *row ? stmt->column_text(0) : std::string("?");
  };
  ASSERT_TRUE(pass(*state, 6).ok());
  EXPECT_EQ(found("zebraword"), "notes/words.md");
  EXPECT_EQ(found("creme"), "notes/words.md unicode.md");
  EXPECT_EQ(found("wombatword"), "notes/gone.md");

  write_file(root() / "notes/words.md", "quokkaword narwhalword\n");
  ASSERT_TRUE(fs::remove(root() / "notes/gone.md"));
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(pi::index_project_files(*state, true, {}, 6).ok());
  }
  EXPECT_EQ(state->status.changedFiles, 2u);
  EXPECT_EQ(found("zebraword"), "");
  EXPECT_EQ(found("creme"), "unicode.md");
  EXPECT_EQ(found("quokkaword"), "notes/words.md");
  EXPECT_EQ(found("narwhalword"), "notes/words.md");
  EXPECT_EQ(found("wombatword"), "");
  EXPECT_EQ(found("stra\xc3\x9f"
                  "e"),
            "unicode.md");
  expect_sound_search(*state);
}

// Large files are prepared first, each beside a small one; the rows are a one-thread pass's, also
// when a large file is refused.
TEST_F(ParallelPass, LargeFilesPreparedFirstGiveTheRowsOfAOneThreadPass) {
  make_tree(root());
  for (int i = 0; i < 12; ++i) {
    std::string text;
    const std::size_t size = (1 + i % 4) * 36 * 1024;
    for (int k = 0; text.size() < size; ++k)
      text += i % 3 == 0 ? "function f" + std::to_string(i) + "_" + std::to_string(k) + "(a) { return a + 1; }\n"
                         : "fn f" + std::to_string(i) + "_" + std::to_string(k) + "() -> u32 { 7 }\n";
    if (i == 5) text += std::string(4001, 'x') + "\n";  // refused: a line too long
    write_file(root() / ("ui/big" + std::to_string(i) + (i % 3 == 0 ? ".js" : ".rs")), text);
  }
  auto serial = open("serial.sqlite");
  auto parallel = open("parallel.sqlite");
  ASSERT_TRUE(pass(*serial, 1).ok());
  ASSERT_TRUE(pass(*parallel, 6).ok());
  EXPECT_EQ(serial->status.skippedFiles, 3u);
  expect_same_index(*serial, *parallel);
}

// The first build skips the write-ahead log; the database must be back on it afterwards, and a
// process killed mid-build must leave an empty index that the next open and pass rebuild.
TEST_F(ParallelPass, AFirstBuildKilledMidwayRollsBackAndIsBuiltAgain) {
  make_tree(root());
  const fs::path db_file = dir / "killed.sqlite", journal = dir / "killed.sqlite-journal";
  {
    auto made = open("killed.sqlite");  // the schema exists before the child writes
  }
  const auto schema_size = fs::file_size(db_file);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto made = pi::make_index_state(root(), db_file);
    if (made.ok()) (void)pass(**made, 1);
    ::_exit(0);
  }
  // Killed while its transaction is open (its rollback journal exists only then) and after it
  // has written pages into the database file.
  bool killed = false;
  for (int i = 0; i < 200000 && !killed; ++i) {
    std::error_code ec;
    if (fs::exists(journal) && fs::file_size(db_file, ec) > schema_size)
      killed = ::kill(child, SIGKILL) == 0;
    else
      ::usleep(20);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(killed && WIFSIGNALED(wstatus)) << "the child finished before it could be killed";
  ASSERT_TRUE(fs::exists(journal));

  auto reopened = open("killed.sqlite");
  auto clean = open("clean.sqlite");
  EXPECT_EQ(row_indexes(*reopened), row_indexes(*clean));  // dropped by the build, back with its rollback
  EXPECT_EQ(query_text(*reopened, "SELECT count(*) FROM files"), "0");
  EXPECT_EQ(query_text(*reopened, "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(query_text(*reopened, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(*reopened, "PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(fs::exists(journal));

  ASSERT_TRUE(pass(*reopened, 6).ok());
  ASSERT_TRUE(pass(*clean, 1).ok());
  EXPECT_EQ(query_text(*reopened, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(*clean, "PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(fs::exists(journal));
  expect_same_figures(*reopened, *clean);
  EXPECT_EQ(dump(*reopened), dump(*clean));
  expect_sound_search(*reopened);
}

// A first build writes its pages back early through a descriptor of its own. Closing any
// descriptor of a file drops all of the process's locks on it, so it must close while the
// connection holds none: afterwards the connection, back on WAL, still holds its shared lock,
// which keeps other processes from deleting the log under it.
TEST_F(ParallelPass, AFirstBuildKeepsTheConnectionsLockAndNoDescriptorOfItsOwn) {
  make_tree(root());
  const fs::path file = dir / "locks.sqlite";
  auto state = open("locks.sqlite");
  ASSERT_TRUE(others_see_shared_lock(file));
  const int descriptors = descriptors_of(file);
  for (unsigned threads : {6u, 1u}) {
    ASSERT_TRUE(pass(*state, threads).ok());
    EXPECT_EQ(query_text(*state, "PRAGMA journal_mode"), "wal");
    EXPECT_NE(query_text(*state, "SELECT count(*) FROM files"), "0");
    EXPECT_TRUE(others_see_shared_lock(file)) << threads;
    EXPECT_EQ(descriptors_of(file), descriptors) << threads;
    // Empty again, so that the next pass is a first build too.
    ASSERT_TRUE(state->connection.exec("DELETE FROM files").ok());
  }
}

// A first build deletes plainly (what it deletes is its own merged-away search data); the
// connection's own setting for overwriting deleted content holds again afterwards.
TEST_F(ParallelPass, AFirstBuildRestoresTheConnectionsSecureDelete) {
  make_tree(root());
  const std::pair<const char*, const char*> cases[] = {{"OFF", "0"}, {"ON", "1"}, {"FAST", "2"}};
  for (const auto& [setting, reads] : cases) {
    auto state = open(std::string("secure-") + setting + ".sqlite");
    ASSERT_TRUE(state->connection.exec((std::string("PRAGMA secure_delete=") + setting).c_str()).ok());
    ASSERT_EQ(query_text(*state, "PRAGMA secure_delete"), reads);
    ASSERT_TRUE(pass(*state, 6).ok()) << setting;
    EXPECT_EQ(query_text(*state, "PRAGMA secure_delete"), reads) << setting;
    EXPECT_EQ(query_text(*state, "PRAGMA integrity_check"), "ok") << setting;
    expect_sound_search(*state);
  }
}

// A first build changes how the search table merges for its own transaction only: the table's
// settings afterwards are a fresh database's, and later passes run with them.
TEST_F(ParallelPass, AFirstBuildLeavesTheSearchSettingsOfAFreshDatabase) {
  make_tree(root());
  auto state = open("settings.sqlite");
  const char* settings = "SELECT group_concat(k || '=' || v, ',') FROM search_config";
  const std::string fresh = query_text(*state, settings);
  const std::string indexes = row_indexes(*state);
  EXPECT_EQ(fresh, "version=4");
  EXPECT_NE(indexes.find("symbols_name"), std::string::npos);
  ASSERT_TRUE(pass(*state, 6).ok());
  EXPECT_EQ(query_text(*state, settings), fresh);
  // Its row indexes are made again after its rows, from the same statements.
  EXPECT_EQ(row_indexes(*state), indexes);
  EXPECT_EQ(query_text(*state, "PRAGMA integrity_check"), "ok");
  EXPECT_NE(query_text(*state, "SELECT count(*) FROM symbols WHERE name='S7' COLLATE NOCASE"), "0");
  write_file(root() / "crate/m0.rs", "fn edited() {}\n");
  ASSERT_TRUE(pass(*state, 6).ok());
  EXPECT_EQ(query_text(*state, settings), fresh);
  EXPECT_EQ(row_indexes(*state), indexes);
  expect_sound_search(*state);
}

// New index files get bigger pages; a file made with another page size keeps it and works.
TEST_F(ParallelPass, NewFilesGetBigPagesAndOldFilesKeepTheirs) {
  make_tree(root());
  {
    auto old = movane::project_index::Database::open((dir / "old.sqlite").string());
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec("PRAGMA page_size=4096; CREATE TABLE earlier(x)").ok());
  }
  const std::pair<const char*, const char*> cases[] = {{"new.sqlite", "16384"}, {"old.sqlite", "4096"}};
  for (const auto& [name, page_size] : cases) {
    auto state = open(name);
    ASSERT_TRUE(pass(*state, 6).ok()) << name;
    EXPECT_EQ(query_text(*state, "PRAGMA page_size"), page_size) << name;
    EXPECT_EQ(query_text(*state, "PRAGMA integrity_check"), "ok") << name;
    expect_sound_search(*state);
  }
}

// Databases attached to the connection besides its own and the temporary one.
std::string attached(pi::IndexState& state) {
  auto stmt = state.connection.prepare("SELECT count(*) FROM pragma_database_list WHERE name NOT IN ('main','temp')");
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok()) return "?";
  auto row = stmt->step();
  return row.ok() && *row ? stmt->column_text(0) : "?";
}

// A first build on many threads writes its symbols into a scratch database beside the index and
// copies them in at the end. The rows and the indexes are a one-thread pass's, and nothing of the
// scratch database stays: not the file (also one left by a crash), not its attachment. Where the
// scratch file cannot be made, the pass writes its symbols itself.
TEST_F(ParallelPass, SymbolsWrittenAsideLeaveNothingBehind) {
  make_tree(root());
  auto serial = open("serial.sqlite");
  ASSERT_TRUE(pass(*serial, 1).ok());
  const std::string fresh_indexes = row_indexes(*open("fresh.sqlite"));
  enum class Before { nothing, stale_file, directory };
  const std::pair<const char*, Before> cases[] = {
      {"aside.sqlite", Before::nothing}, {"stale.sqlite", Before::stale_file}, {"blocked.sqlite", Before::directory}};
  for (const auto& [name, before] : cases) {
    const fs::path scratch = dir / (std::string(name) + "-symbols");
    if (before == Before::stale_file) write_file(scratch, "left by a crash, not a database");
    if (before == Before::directory) fs::create_directories(scratch / "inside");
    auto state = open(name);
    std::atomic<bool> passing{true}, seen{false};
    std::thread watch([&] {
      while (passing && !seen) {
        std::error_code ec;
        if (fs::is_regular_file(scratch, ec) && fs::file_size(scratch, ec) > 64) seen = true;
        ::usleep(20);
      }
    });
    const movane::Status passed = pass(*state, 6);
    passing = false;
    watch.join();
    ASSERT_TRUE(passed.ok()) << name << ": " << passed.error();
    if (before == Before::nothing) {
      EXPECT_TRUE(seen) << "no scratch database was written";
    }
    EXPECT_EQ(fs::exists(scratch), before == Before::directory) << name;
    EXPECT_EQ(attached(*state), "0") << name;
    EXPECT_EQ(row_indexes(*state), fresh_indexes) << name;
    EXPECT_EQ(query_text(*state, "PRAGMA integrity_check"), "ok") << name;
    EXPECT_EQ(query_text(*state, "PRAGMA journal_mode"), "wal") << name;
    expect_same_index(*serial, *state);
  }
}

// A first build that fails after its symbols went aside rolls back whole and leaves nothing of
// them; the next pass builds the index a one-thread pass builds.
TEST_F(ParallelPass, AFailedFirstBuildWithSymbolsAsideRollsBackWhole) {
  make_tree(root());
  auto serial = open("serial.sqlite");
  ASSERT_TRUE(pass(*serial, 1).ok());
  const fs::path scratch = dir / "failing.sqlite-symbols";
  auto state = open("failing.sqlite");
  const std::string fresh_indexes = row_indexes(*state);
  ASSERT_TRUE(state->connection
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.chunks WHEN NEW.path='crate/m7.rs' "
                        "BEGIN SELECT RAISE(ABORT,'refused for the test'); END")
                  .ok());
  const movane::Status failed = pass(*state, 6);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("refused for the test"), std::string::npos) << failed.error();
  EXPECT_EQ(query_text(*state, "SELECT count(*) FROM files"), "0");
  EXPECT_EQ(query_text(*state, "SELECT count(*) FROM symbols"), "0");
  EXPECT_EQ(row_indexes(*state), fresh_indexes);
  EXPECT_EQ(attached(*state), "0");
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(query_text(*state, "PRAGMA journal_mode"), "wal");

  ASSERT_TRUE(state->connection.exec("DROP TRIGGER refuse").ok());
  ASSERT_TRUE(pass(*state, 6).ok());
  EXPECT_FALSE(fs::exists(scratch));
  expect_same_index(*serial, *state);
}

}  // namespace
