/*
 * Exercises index upkeep in layers: the handling of single events, a real watcher on a temporary
 * folder, and the background worker behind an opened project. Events are turned into entries in a
 * shared set of pending changes, or into a request for a full pass when single paths no longer
 * suffice. The watcher and the worker act on threads of their own, so those tests take the
 * relevant mutex and poll until the expected state appears. The shutdown test runs in a child
 * process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/index_watcher.h"
#include "project_index/recursive_watcher.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

const fs::path kRoot = "/work/project";

// The first field marks an error, and the last one, when true, asks for a full pass.
pi::WatchEvent modify(std::vector<fs::path> paths) {
  return pi::WatchEvent{false, pi::WatchKind::modify, std::move(paths), false};
}

TEST(WatchEvent, WhichPathsAreRecorded) {
  // Git's own folder is recorded, unlike node_modules, target and .env. The last row begins with
  // the same characters as the root but is a different folder, so the check must compare whole
  // path components.
  const std::pair<fs::path, bool> rows[] = {
      {kRoot / "src/a.rs", true},        {kRoot / ".git/HEAD", true},          {kRoot / ".git", true},
      {kRoot / ".github/ci.yml", true},  {kRoot / "node_modules/x.js", false}, {kRoot / ".env", false},
      {kRoot / "target/debug/x", false}, {"/work/other/a.rs", false},          {"/work/projectx/a.rs", false}};
  for (const auto& [path, recorded] : rows) {
    pi::PendingChanges pending;
    // Cleared first, so that a full pass requested later can only come from the event.
    pending.needs_full = false;
    pi::on_index_watch_event(kRoot, pending, modify({path}));
    EXPECT_EQ(pending.changed.count(path) == 1, recorded) << path;
    EXPECT_FALSE(pending.needs_full);
  }
}

TEST(WatchEvent, ErrorsRescansAndOverflowAskForAFullPass) {
  const pi::WatchEvent rows[] = {{true, pi::WatchKind::other, {}, false},
                                 {false, pi::WatchKind::other, {kRoot / "a.rs"}, true},
                                 {false, pi::WatchKind::create, {}, false}};
  for (const auto& event : rows) {
    pi::PendingChanges pending;
    pending.needs_full = false;
    pending.changed.insert(kRoot / "old.rs");
    pi::on_index_watch_event(kRoot, pending, event);
    EXPECT_TRUE(pending.needs_full);
    // For an error event only the full pass is required; whether the earlier entries survive is
    // left open.
    if (!event.error) {
      EXPECT_TRUE(pending.changed.empty());
    }
  }
  // Mere reads of a file neither record its path nor ask for a full pass.
  pi::PendingChanges access;
  access.needs_full = false;
  pi::on_index_watch_event(kRoot, access, {false, pi::WatchKind::access, {kRoot / "a.rs"}, false});
  EXPECT_TRUE(access.changed.empty());
  EXPECT_FALSE(access.needs_full);
}

TEST(WatchEvent, TheFourThousandNinetySixRule) {
  pi::PendingChanges pending;
  pending.needs_full = false;
  // The limit is checked before a path is added. With 4096 entries present the next one still goes
  // in, giving 4097; the one after finds the set above the limit, empties it and asks for a full
  // pass.
  for (int i = 0; i < 4096; ++i) pending.changed.insert(kRoot / ("f" + std::to_string(i)));
  pi::on_index_watch_event(kRoot, pending, modify({kRoot / "one_more"}));
  EXPECT_EQ(pending.changed.size(), 4097u);
  EXPECT_FALSE(pending.needs_full);
  pi::on_index_watch_event(kRoot, pending, modify({kRoot / "and_another"}));
  EXPECT_TRUE(pending.changed.empty());
  EXPECT_TRUE(pending.needs_full);
}

// Waits for a condition that the watcher's thread makes true.
template <class Check>
bool eventually(Check check) {
  // Polls for about ten seconds, 200 times 50 ms, and returns as soon as the check holds, so only
  // a failing test waits that long.
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

TEST(RecursiveWatcher, NewFoldersAreWatchedAsTheyAppear) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "node_modules/pkg");
  auto pending = std::make_shared<pi::PendingChanges>();
  pending->needs_full = false;
  // The filter returns true for folder names to be watched. The callback refers to dir and
  // pending, which are declared earlier and therefore outlive the watcher object.
  auto watcher = pi::RecursiveWatcher::start(
      dir.path(), [](std::string_view name) { return name != "node_modules"; },
      [&](const pi::WatchEvent& event) { pi::on_index_watch_event(dir.path(), *pending, event); });
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  auto recorded = [&](const fs::path& path) {
    std::lock_guard lock(pending->mutex);
    return pending->changed.count(path) > 0;
  };
  write_file(dir / "src/a.rs", "x");
  EXPECT_TRUE(eventually([&] { return recorded(dir / "src/a.rs"); }));
  fs::create_directories(dir / "fresh");
  EXPECT_TRUE(eventually([&] { return recorded(dir / "fresh"); }));
  write_file(dir / "fresh/deep/b.rs", "y");
  // The folder and its file appear almost together, so the file may exist before deep is being
  // watched. Either path is accepted here; the next file must be reported by its own path.
  EXPECT_TRUE(eventually([&] { return recorded(dir / "fresh/deep/b.rs") || recorded(dir / "fresh/deep"); }));
  write_file(dir / "fresh/deep/c.rs", "z");
  EXPECT_TRUE(eventually([&] { return recorded(dir / "fresh/deep/c.rs"); }));
  fs::rename(dir / "fresh", dir / "moved");
  EXPECT_TRUE(eventually([&] { return recorded(dir / "moved"); }));
  // After the rename, changes below the folder must be reported under its new path.
  write_file(dir / "moved/deep/d.rs", "w");
  EXPECT_TRUE(eventually([&] { return recorded(dir / "moved/deep/d.rs"); }));
  write_file(dir / "node_modules/pkg/e.js", "v");
  // Absence cannot be polled for, so the test allows a fixed time for an unwanted event to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(recorded(dir / "node_modules/pkg/e.js"));
}

// Index data and projects have separate folders, so the index's own files do not land in a watched
// project.
class IndexWorker : public testing::Test {
 protected:
  TempDir data;
  TempDir projects;
  void SetUp() override { pi::set_index_data_dir(data.path()); }

  template <class Check>
  bool eventually_locked(const std::shared_ptr<pi::IndexState>& state, Check check) {
    return eventually([&] {
      // The lock is held for one check at a time and released during the sleep, so the worker can
      // update the state in between.
      std::lock_guard lock(state->mutex);
      return check(*state);
    });
  }
};

TEST_F(IndexWorker, FirstPassWithoutAQueryThenChangesAreTakenIn) {
  const fs::path folder = projects / "live";
  write_file(folder / "src/lib.rs", "fn first() {}\n");
  auto opened = pi::open_project_index(folder.string());
  ASSERT_TRUE(opened.ok());
  auto state = *opened;
  // No query is made before this point, so opening the project alone must set off the first pass.
  EXPECT_TRUE(eventually_locked(state, [](auto& s) { return s.status.updatedAt > 0; }));
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->status.watching);
    EXPECT_EQ(state->status.files, 1u);
  }
  write_file(folder / "src/more/two.rs", "fn second() {}\n");
  EXPECT_TRUE(eventually_locked(state, [](auto& s) { return s.status.files == 2u; }));
  EXPECT_TRUE(eventually_locked(state, [](auto& s) { return s.status.symbols == 2u; }));
}

TEST_F(IndexWorker, GoneFolderEndsItsWorkerAndLeavesTheRegistry) {
  const fs::path folder = projects / "doomed";
  write_file(folder / "a.rs", "fn a() {}\n");
  // Observes the state without keeping it alive. The inner block drops the shared pointer from the
  // open call, which would otherwise keep this from expiring.
  std::weak_ptr<pi::IndexState> weak;
  {
    auto opened = pi::open_project_index(folder.string());
    ASSERT_TRUE(opened.ok());
    weak = *opened;
  }
  fs::remove_all(folder);
  // Only the registry held it: once the worker lets go, nothing does.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  // The same path must be usable again after its worker has gone.
  fs::create_directories(folder);
  auto reopened = pi::open_project_index(folder.string());
  ASSERT_TRUE(reopened.ok());
}

}  // namespace

namespace {

// The flag is process-wide and never cleared, so it is set in a child process.
void shutdown_ends_workers(const fs::path& data, const fs::path& folder) {
  pi::set_index_data_dir(data);
  write_file(folder / "a.rs", "fn a() {}\n");
  auto opened = pi::open_project_index(folder.string());
  // The exit code tells the outcomes apart: 2 when opening failed, 3 when the first pass never
  // finished, 4 when the change was taken after shutdown, and 0 for the expected result.
  if (!opened.ok()) std::exit(2);
  auto state = *opened;
  if (!eventually([&] {
        std::lock_guard lock(state->mutex);
        return state->status.updatedAt > 0;
      }))
    std::exit(3);
  pi::index_shutdown = true;
  // Gives the worker time to notice the flag before the change is added; a cycle still under way
  // could otherwise take it.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  {
    std::lock_guard lock(state->pending->mutex);
    state->pending->changed.insert(folder / "a.rs");
  }
  // Two poll intervals later nobody has taken the change.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  std::lock_guard lock(state->pending->mutex);
  std::exit(state->pending->changed.empty() ? 4 : 0);
}

TEST(IndexShutdown, EndsEveryWorkerAtItsNextCycle) {
  // This style starts the test program afresh for the child and runs the test up to the death
  // statement, so the child does not inherit a copy of a process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir data;
  TempDir projects;
  EXPECT_EXIT(shutdown_ends_workers(data.path(), projects / "stop"), testing::ExitedWithCode(0), "");
}

}  // namespace
