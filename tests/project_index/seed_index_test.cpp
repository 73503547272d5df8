#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "project_index/fingerprint.h"
#include "project_index/index_seed.h"
#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/search.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

// Every row of the index that an answer is made from, without row ids (a copy keeps the
// project's ids, a new index numbers its own).
std::multiset<std::string> rows(pi::Database& db) {
  std::multiset<std::string> out;
  for (const char* sql : {"SELECT 'f', path, hash, language, imports FROM files",
                          "SELECT 's', path, name, kind, start_line, end_line FROM symbols",
                          "SELECT 'c', c.path, c.start_line, c.end_line, c.text, s.symbols, s.terms "
                          "FROM chunks c JOIN search s ON s.rowid = c.id"}) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt.ok()) continue;
    while (*stmt->step()) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) row += stmt->column_text(i) + '\x1f';
      out.insert(row);
    }
  }
  return out;
}

std::vector<std::string> answers(pi::IndexState& state, const std::string& query) {
  std::vector<std::string> out;
  auto hits = pi::search_index(state, query, 12);
  EXPECT_TRUE(hits.ok()) << hits.error();
  if (hits.ok())
    for (const auto& hit : *hits) out.push_back(hit.path + ":" + std::to_string(hit.startLine));
  return out;
}

// The first pass the index's own worker completes, whoever ran it.
pi::IndexStatus first_pass(pi::IndexState& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.status.updatedAt != 0 || state.status.error || std::chrono::steady_clock::now() > deadline)
        return state.status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The figures, the rows and the answers of both indexes are the same.
void expect_same_answers(pi::IndexState& seeded, pi::IndexState& fresh, std::initializer_list<const char*> queries) {
  std::scoped_lock both(seeded.mutex, fresh.mutex);
  for (auto field : {&pi::IndexStatus::files, &pi::IndexStatus::chunks, &pi::IndexStatus::symbols})
    EXPECT_EQ(seeded.status.*field, fresh.status.*field);
  EXPECT_EQ(rows(seeded.connection), rows(fresh.connection));
  for (const std::string query : queries) EXPECT_EQ(answers(seeded, query), answers(fresh, query)) << query;
}

std::string fingerprint_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "";
  return std::string(pi::Fingerprint(st).text());
}

// The stored files whose fingerprint is their checkout file's.
std::set<std::string> fingerprints_from(const fs::path& database, const fs::path& checkout) {
  std::set<std::string> out;
  auto db = pi::Database::open(database.string());
  EXPECT_TRUE(db.ok()) << db.error();
  auto stmt = db->prepare("SELECT path, fingerprint FROM files");
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  while (*stmt->step())
    if (stmt->column_text(1) == fingerprint_of(checkout / stmt->column_text(0))) out.insert(stmt->column_text(0));
  return out;
}

// Another text of the same size, so only the modification time tells the edit.
void rewrite_same_size(const fs::path& file) {
  std::string text = movane::test::read_file(file);
  text[0] = text[0] == '/' ? '#' : '/';
  write_file(file, text);
}

class SeedIndex : public testing::Test {
 protected:
  TempDir data;
  TempDir folders;
  void SetUp() override { pi::set_index_data_dir(data.path()); }

  // Enough files for the pass to spread its reading over threads.
  fs::path make_project(const std::string& name) {
    const fs::path root = folders / name;
    for (int i = 0; i < 40; ++i)
      write_file(root / "src" / ("part" + std::to_string(i) + ".rs"),
                 "pub fn part_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n");
    write_file(root / "src/lib.rs", "pub fn alpha() {}\npub struct Beta;\n");
    write_file(root / "web/app.js", "import x from './x';\nfunction gamma() { return 1; }\n");
    write_file(root / "notes.txt", "plain words about alpha\n");
    write_file(root / "gone.rs", "fn removed_later() {}\n");
    return root;
  }

  // The first pass of an index, which must succeed.
  pi::IndexStatus passed_first(pi::IndexState& state) {
    const pi::IndexStatus status = first_pass(state);
    EXPECT_FALSE(status.error) << *status.error;
    return status;
  }

  // An index of `folder` built from nothing (its first pass done), beside the others.
  std::shared_ptr<pi::IndexState> built_from_nothing(const fs::path& folder) {
    auto fresh = pi::make_index_state(folder, data / "fresh.sqlite");
    if (!fresh.ok()) throw std::runtime_error(fresh.error());
    EXPECT_TRUE(pi::reconcile_index(**fresh, false).ok());
    return *fresh;
  }

  // A checkout of the project: the same files with new modification times, as git writes them.
  fs::path checkout(const fs::path& project, const std::string& name) {
    const fs::path root = folders / name;
    fs::copy(project, root, fs::copy_options::recursive);
    return root;
  }
};

TEST_F(SeedIndex, AWorktreeIndexAnswersAsOneBuiltFromNothing) {
  const fs::path project = make_project("project");
  auto project_index = pi::open_project_index(project.string());
  ASSERT_TRUE(project_index.ok()) << project_index.error();
  ASSERT_EQ(first_pass(**project_index).files, 44u);

  const fs::path worktree = checkout(project, "worktree");
  write_file(worktree / "src/lib.rs", "pub fn alpha() {}\npub fn delta() {}\n");
  write_file(worktree / "web/added.js", "function epsilon() { return 'alpha'; }\n");
  fs::remove(worktree / "gone.rs");

  // A copy for another folder that a run left unfinished.
  const fs::path unfinished = data / "indexes" / (std::string(64, 'a') + ".sqlite.seed");
  write_file(unfinished, "half a database");

  auto seeded = pi::open_project_index_from(worktree.string(), project.string());
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  EXPECT_FALSE(fs::exists(unfinished));
  // Only what differs from the project was written: the edit, the new file, the removal.
  EXPECT_EQ(passed_first(**seeded).changedFiles, 3u);

  auto fresh = built_from_nothing(worktree);
  EXPECT_EQ(fresh->status.changedFiles, 44u);
  expect_same_answers(**seeded, *fresh, {"alpha", "delta", "epsilon", "removed_later", "part_7"});
  EXPECT_FALSE(fs::exists((*seeded)->database_file.string() + ".seed"));
}

// The project's index has not completed its first pass when the worktree's opens: the open
// waits for it, and the worktree's copies it instead of building the same rows beside it.
TEST_F(SeedIndex, AProjectIndexNotReadyIsCompletedBeforeItIsCopied) {
  const fs::path project = make_project("late");
  const fs::path worktree = checkout(project, "late-worktree");
  auto seeded = pi::open_project_index_from(worktree.string(), project.string());
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  auto project_index = pi::open_project_index(project.string());
  ASSERT_TRUE(project_index.ok());
  {
    std::lock_guard lock((*project_index)->mutex);
    EXPECT_NE((*project_index)->status.updatedAt, 0u) << "the open did not wait for the project's pass";
  }
  const pi::IndexStatus status = first_pass(**seeded);
  EXPECT_EQ(status.files, 44u);
  EXPECT_EQ(status.changedFiles, 0u);
}

// A folder that already has its database keeps it: the seed is for a new index only.
TEST_F(SeedIndex, AnExistingIndexIsNotReplacedByTheProjects) {
  const fs::path project = make_project("kept");
  const fs::path worktree = checkout(project, "kept-worktree");
  write_file(worktree / "own.rs", "fn only_here() {}\n");
  auto own = pi::open_project_index(worktree.string());
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(first_pass(**own).files, 45u);
  pi::forget_project_index(worktree.string());
  own->reset();

  fs::remove(worktree / "own.rs");
  auto again = pi::open_project_index_from(worktree.string(), project.string());
  ASSERT_TRUE(again.ok()) << again.error();
  const pi::IndexStatus status = first_pass(**again);
  EXPECT_EQ(status.files, 44u);
  EXPECT_EQ(status.changedFiles, 1u) << "only its own file went";
}

// A copy taken before the checkout: the rows whose project file still has the stored
// fingerprint and whose checkout file has the same size take the checkout's fingerprint; every
// other row keeps the project's and its file is read by the first pass.
TEST_F(SeedIndex, ACheckoutTakesTheFingerprintsOnlyOfFilesThatStayedAsStored) {
  const fs::path project = make_project("noted");
  const fs::path database = data / "project.sqlite";
  {
    auto state = pi::make_index_state(project, database);
    ASSERT_TRUE(state.ok()) << state.error();
    ASSERT_TRUE(pi::reconcile_index(**state, false).ok());
  }
  rewrite_same_size(project / "src/part1.rs");  // the index is behind the project when copied
  const fs::path copy = data / "project.sqlite.1.seed";
  ASSERT_TRUE(pi::copy_database_file(database, copy).ok());
  pi::IndexSeed seed(copy, project, true);

  rewrite_same_size(project / "src/part2.rs");  // after the copy, before the checkout reads it
  const fs::path worktree = checkout(project, "noted-worktree");
  write_file(worktree / "src/part3.rs", "pub fn part_3() -> u32 {\r\n 3 }\r\n");  // git's line ends
  fs::remove(worktree / "src/part4.rs");
  fs::create_symlink("part5.rs", worktree / "src/part4.rs");
  fs::remove(worktree / "notes.txt");

  auto placed = seed.place(worktree, data / "placed.sqlite");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_TRUE(*placed);
  EXPECT_FALSE(fs::exists(copy));
  const std::set<std::string> taken = fingerprints_from(data / "placed.sqlite", worktree);
  for (const char* path : {"src/part1.rs", "src/part2.rs", "src/part3.rs", "src/part4.rs", "notes.txt"})
    EXPECT_EQ(taken.count(path), 0u) << path;
  EXPECT_EQ(taken.size(), 44u - 5u);
  EXPECT_EQ(seed.fingerprints_taken(), taken.size());

  // Edited after the placing, before the first pass, which compares fingerprints only.
  rewrite_same_size(worktree / "src/part6.rs");
  auto placed_index = pi::make_index_state(worktree, data / "placed.sqlite");
  ASSERT_TRUE(placed_index.ok()) << placed_index.error();
  (*placed_index)->pending->needs_full = false;
  ASSERT_TRUE(pi::reconcile_index(**placed_index, false).ok());
  expect_same_answers(**placed_index, *built_from_nothing(worktree), {"part_1", "part_2", "part_3", "part_6"});
}

// The launch's order: the seed, then the checkout, then the open. Files that differ from the
// project's index in every way the launch can meet them: the answers are those of an index
// built from nothing, and only the files that differ were rewritten.
TEST_F(SeedIndex, AnIndexSeededBeforeItsCheckoutAnswersAsOneBuiltFromNothing) {
  const fs::path project = make_project("launch");
  auto project_index = pi::open_project_index(project.string());
  ASSERT_TRUE(project_index.ok()) << project_index.error();
  ASSERT_EQ(first_pass(**project_index).files, 44u);

  pi::IndexSeed seed = pi::take_index_seed(project.string());
  ASSERT_FALSE(seed.empty());
  rewrite_same_size(project / "src/part2.rs");                  // the snapshot reads the edit
  write_file(project / "web/late.js", "function zeta() {}\n");  // and a file the index lacks
  const fs::path worktree = checkout(project, "launch-worktree");
  write_file(worktree / "src/part3.rs", "pub fn part_3() -> u32 {\r\n 3 }\r\n");
  rewrite_same_size(project / "src/part5.rs");  // after the snapshot: the worktree keeps the stored text

  auto seeded = pi::open_project_index_from(worktree.string(), std::move(seed));
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  EXPECT_EQ(passed_first(**seeded).changedFiles, 3u);
  expect_same_answers(**seeded, *built_from_nothing(worktree), {"part_2", "part_3", "part_5", "zeta", "alpha"});
}

// Copies taken while the project's index is being written: each is one committed state, and
// the project's index goes on answering with the connection it opens again after each copy.
TEST_F(SeedIndex, CopiesTakenWhileTheProjectsIndexIsWrittenAreWholeStates) {
  const fs::path project = make_project("busy");
  auto project_index = pi::open_project_index(project.string());
  ASSERT_TRUE(project_index.ok()) << project_index.error();
  ASSERT_EQ(first_pass(**project_index).files, 44u);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      write_file(project / "src" / ("added" + std::to_string(i % 8) + ".rs"),
                 "fn added_" + std::to_string(i) + "() {}\n");
      std::lock_guard lock((*project_index)->mutex);
      // One failure is enough: a failure a turn would fill memory until the copies end.
      const bool passed = pi::reconcile_index(**project_index, false).ok();
      EXPECT_TRUE(passed);
      if (!passed) return;
    }
  });
  // A failed assertion below leaves the test early: the writer must stop then too.
  struct StopWriter {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      if (writer.joinable()) writer.join();
    }
  } stop_writer{stop, writer};
  for (int copy = 0; copy < 6; ++copy) {
    pi::IndexSeed seed = pi::take_index_seed(project.string());
    ASSERT_FALSE(seed.empty());
    const fs::path placed = data / ("copy" + std::to_string(copy) + ".sqlite");
    ASSERT_TRUE(seed.place(project, placed).ok());
    auto db = pi::Database::open(placed.string());
    ASSERT_TRUE(db.ok()) << db.error();
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok() && *check->step());
    EXPECT_EQ(check->column_text(0), "ok");
    auto files = db->prepare("SELECT count(*) FROM files");
    ASSERT_TRUE(files.ok() && *files->step());
    EXPECT_GE(files->column_int(0), 44);
    EXPECT_LE(files->column_int(0), 52);
  }
  stop = true;
  writer.join();
  std::lock_guard lock((*project_index)->mutex);
  ASSERT_TRUE(pi::reconcile_index(**project_index, false).ok());
  EXPECT_EQ((*project_index)->status.files, 52u);
  EXPECT_FALSE(answers(**project_index, "alpha").empty());
}

}  // namespace
