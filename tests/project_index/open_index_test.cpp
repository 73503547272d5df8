/*
 * Opens project folders through open_project_index and checks two things: which state object comes
 * back, and which SQLite file appears under the data directory's "indexes" folder. That file is
 * named by the SHA-256 of the folder's path, so the tests compute the expected name themselves.
 * States are shared through a registry that outlives a single call, and forget_project_index is
 * how a test drops an entry to force a real reopen. Status fields are read with the state's mutex
 * held.
 */
#include <gtest/gtest.h>

#include <thread>

#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/lookups.h"
#include "project_index/sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

class OpenIndex : public testing::Test {
 protected:
  TempDir data;
  TempDir projects;
  // Has to come before a test's first open, since the index files are looked for under this
  // directory. Each test gets its own fixture object, and so its own pair of directories.
  void SetUp() override { pi::set_index_data_dir(data.path()); }
};

TEST_F(OpenIndex, EqualPathsShareOneStateAndOneFile) {
  const fs::path folder = projects / "app";
  fs::create_directories(folder / "sub");
  fs::create_directory_symlink(folder, projects / "alias");
  std::vector<std::shared_ptr<pi::IndexState>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // Threads 0, 3 and 6 use the plain path, 1, 4 and 7 go through "sub/..", and 2 and 5 through
      // the symlink, so the spellings race each other.
      const std::string spelled = i % 3 == 0   ? folder.string()
                                  : i % 3 == 1 ? (folder / "sub" / "..").string()
                                               : (projects / "alias").string();
      auto opened = pi::open_project_index(spelled);
      // A failed ASSERT leaves only this lambda, so the slot stays null and the comparison after
      // the joins still runs.
      ASSERT_TRUE(opened.ok()) << opened.error();
      seen[i] = *opened;
    });
  for (auto& t : threads) t.join();
  for (const auto& state : seen) EXPECT_EQ(state.get(), seen[0].get());
  EXPECT_EQ(seen[0]->root, folder);
  const fs::path file = data / "indexes" / (pi::sha256_hex(folder.string()) + ".sqlite");
  EXPECT_TRUE(fs::exists(file));
  std::size_t databases = 0;
  // Matching the whole extension leaves out SQLite's side files, such as one ending in
  // ".sqlite-wal".
  for (const auto& entry : fs::directory_iterator(data / "indexes")) databases += entry.path().extension() == ".sqlite";
  EXPECT_EQ(databases, 1u);
}

TEST_F(OpenIndex, StatusBeforeAnyPassAndWatcherFields) {
  const fs::path folder = projects / "fresh";
  fs::create_directories(folder);
  auto state = pi::open_project_index(folder.string());
  ASSERT_TRUE(state.ok()) << state.error();
  std::lock_guard lock((*state)->mutex);
  const auto& status = (*state)->status;
  // Exactly one holds: the folder is watched, or a warning is set.
  EXPECT_EQ(status.watching, !status.warning.has_value());
  if (!status.watching) {
    EXPECT_EQ(status.warning, pi::kWatchUnavailable);
  }
}

TEST_F(OpenIndex, ResolverRefusalsPassThroughAndNothingIsRegistered) {
  auto missing = pi::open_project_index((projects / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The project folder is unavailable. Reconnect the drive or open its new location.");
  auto relative = pi::open_project_index("relative/dir");
  ASSERT_FALSE(relative.ok());
  write_file(projects / "file.txt", "x");
  EXPECT_FALSE(pi::open_project_index((projects / "file.txt").string()).ok());
  EXPECT_FALSE(fs::exists(data / "indexes" / (pi::sha256_hex((projects / "nope").string()) + ".sqlite")));
}

TEST_F(OpenIndex, NonUtf8FolderHashesItsRawBytes) {
  // A lone 0xE9 byte at the end is not valid UTF-8, so any conversion of the path would change the
  // hash.
  const fs::path folder = projects / std::string("caf\xe9");
  fs::create_directories(folder);
  auto state = pi::open_project_index(folder.string());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(fs::exists(data / "indexes" / (pi::sha256_hex(folder.string()) + ".sqlite")));
}

TEST_F(OpenIndex, ForgottenEntryGivesANewStateOnTheSameFile) {
  const fs::path folder = projects / "again";
  fs::create_directories(folder);
  auto first = pi::open_project_index(folder.string());
  ASSERT_TRUE(first.ok());
  pi::forget_project_index(folder.string());
  auto second = pi::open_project_index(folder.string());
  ASSERT_TRUE(second.ok());
  // `first` still owns the old state, so its address cannot be reused and the inequality is
  // meaningful.
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ((*first)->root, (*second)->root);
}

TEST_F(OpenIndex, ReopenedIndexFindsItsStoredRows) {
  const fs::path folder = projects / "kept";
  write_file(folder / "a.rs", "fn a() {}\n");
  auto first = pi::project_index_status(folder.string(), false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["files"], 1);
  pi::forget_project_index(folder.string());
  auto again = pi::open_project_index(folder.string());
  ASSERT_TRUE(again.ok());
  std::lock_guard lock((*again)->mutex);
  // Zero means no pass has finished on this new state yet, so one is run here, under the lock
  // already held.
  if ((*again)->status.updatedAt == 0) {
    ASSERT_TRUE(pi::reconcile_index(**again, false).ok());
  }
  EXPECT_EQ((*again)->status.files, 1u);
  // Zero changes shows a.rs was matched against its stored row instead of being indexed anew.
  EXPECT_EQ((*again)->status.changedFiles, 0u);
}

}  // namespace
