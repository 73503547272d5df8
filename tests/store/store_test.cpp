#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_dir.h"

namespace movane::store {
namespace {

using movane::testing::read_file;
using movane::testing::TempDir;
using movane::testing::write_file;

// The store is process-wide and published once; every test here shares one data folder.
class StoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(publish_data_dir(dir.path()).ok());
    ASSERT_TRUE(publish_project_store(Database{}).ok());
  }
  TempDir dir;
};
auto* const env = static_cast<StoreEnvironment*>(::testing::AddGlobalTestEnvironment(new StoreEnvironment));

Status add_project(const std::string& id) {
  return update_store([&](Database& db) -> Status {
    db.projects.push_back({id, id, "/" + id});
    return {};
  });
}

TEST(Store, PublishingTwiceIsRefused) {
  EXPECT_EQ(publish_data_dir("/elsewhere").error(), "Project store already initialized");
  EXPECT_EQ(publish_project_store(Database{}).error(), "Project store already initialized");
}

TEST(Store, FailedSaveLeavesStateAndFileUnchanged) {
  ASSERT_TRUE(add_project("before").ok());
  std::string file_before = read_file(data_dir() / "workspace.json");
  auto pending = data_dir() / "workspace.pending.json";
  std::filesystem::create_directory(pending);  // the pending image cannot be written
  auto s = add_project("after");
  std::filesystem::remove(pending);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot save workspace: Is a directory (os error 21)");
  EXPECT_EQ(read_file(data_dir() / "workspace.json"), file_before);
  bool has_after = read_store([](const Database& db) {
    for (const auto& p : db.projects)
      if (p.id == "after") return true;
    return false;
  });
  EXPECT_FALSE(has_after);
}

TEST(Store, FailedChangeSavesNothing) {
  ASSERT_TRUE(add_project("x1").ok());
  std::string file_before = read_file(data_dir() / "workspace.json");
  auto r = update_store([](Database& db) -> Result<int> {
    db.projects.clear();
    return fail("nope");
  });
  EXPECT_EQ(r.error(), "nope");
  EXPECT_EQ(read_file(data_dir() / "workspace.json"), file_before);
  EXPECT_FALSE(read_store([](const Database& db) { return db.projects.empty(); }));
}

TEST(Store, ConcurrentChangesAreAllKept) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(add_project("c" + std::to_string(t) + "-" + std::to_string(i)).ok());
    });
  for (auto& th : threads) th.join();
  auto loaded = load_database(data_dir());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  int count = 0;
  for (const auto& p : loaded->projects) count += p.id[0] == 'c';
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(*loaded, read_store([](const Database& db) { return db; }));
}

TEST(Load, MissingFileIsEmptyOtherFailuresAreRefused) {
  TempDir dir;
  auto empty = load_database(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Database{});

  std::filesystem::create_directory(dir / "workspace.json");
  auto as_dir = load_database(dir.path());
  EXPECT_EQ(as_dir.error(), "Is a directory (os error 21)");
  std::filesystem::remove(dir / "workspace.json");

  write_file(dir / "workspace.json", "{\"projects\": [");
  auto corrupt = load_database(dir.path());
  EXPECT_EQ(corrupt.error(), "Cannot read saved projects: EOF while parsing a list at line 1 column 14");
  EXPECT_EQ(read_file(dir / "workspace.json"), "{\"projects\": [");
}

TEST(Save, FailedRenameLeavesNoPendingFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "workspace.json" / "inside");  // the rename cannot replace it
  auto s = save_database(dir.path(), Database{});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Cannot save workspace: ", 0), 0u) << s.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "workspace.pending.json"));
}

TEST(Load, LeftoverPendingFileIsIgnored) {
  TempDir dir;
  write_file(dir / "workspace.pending.json", "garbage");
  write_file(dir / "workspace.json", "{\"projects\":[]}");
  EXPECT_TRUE(load_database(dir.path()).ok());
}

TEST(Board, EventsKeepTheNewest200AndRaiseRevision) {
  Board b;
  for (int i = 0; i < 205; ++i) push_board_event(b, "line " + std::to_string(i));
  EXPECT_EQ(b.revision, 205u);
  ASSERT_EQ(b.events.size(), 200u);
  EXPECT_EQ(b.events.front(), "line 5");
  EXPECT_EQ(b.events.back(), "line 204");
}

}  // namespace
}  // namespace movane::store
