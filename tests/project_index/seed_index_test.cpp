#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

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
  const pi::IndexStatus status = first_pass(**seeded);
  ASSERT_FALSE(status.error) << *status.error;
  // Only what differs from the project was written: the edit, the new file, the removal.
  EXPECT_EQ(status.changedFiles, 3u);

  auto fresh = pi::make_index_state(worktree, data / "fresh.sqlite");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  ASSERT_TRUE(pi::reconcile_index(**fresh, false).ok());
  EXPECT_EQ((*fresh)->status.changedFiles, 44u);

  std::scoped_lock both((*seeded)->mutex, (*fresh)->mutex);
  for (auto field : {&pi::IndexStatus::files, &pi::IndexStatus::chunks, &pi::IndexStatus::symbols})
    EXPECT_EQ((*seeded)->status.*field, (*fresh)->status.*field);
  EXPECT_EQ(rows((*seeded)->connection), rows((*fresh)->connection));
  for (const std::string query : {"alpha", "delta", "epsilon", "removed_later", "part_7"})
    EXPECT_EQ(answers(**seeded, query), answers(**fresh, query)) << query;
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

}  // namespace
