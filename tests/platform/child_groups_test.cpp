#include "platform/child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace movane::platform {
namespace {

std::string this_boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

Child sleeper() {
  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"300"};
  auto child = spawn_process(o);
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

// Ended (and reaped by us) within a few seconds.
bool ends(Child& child) {
  for (int i = 0; i < 300; ++i) {
    auto status = child.try_wait();
    if (status.ok() && *status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildGroups, StartUpEndsOnlyTheRecordedGroups) {
  struct Case {
    const char* name;
    bool same_boot;
    long start_shift;  // added to the child's real start time in the record
    bool ended;
  };
  const Case cases[] = {
      {"the recorded child", true, 0, true},
      {"an id given to a later process", true, -1, false},
      {"a record of another boot", false, 0, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Child child = sleeper();
    auto start = process_start_time(child.pid());
    ASSERT_TRUE(start) << c.name;
    std::string file = (dir.path() / "child-groups").string();
    std::ofstream(file) << (c.same_boot ? this_boot() : "another-boot") << "\n"
                        << child.pid() << " " << static_cast<long>(*start) + c.start_shift << "\n";
    take_over_child_groups(file);
    EXPECT_EQ(ends(child), c.ended) << c.name;
  }
}

TEST(ChildGroups, LiveChildrenAreRecordedUntilReaped) {
  testing::TempDir dir;
  std::string file = (dir.path() / "child-groups").string();
  take_over_child_groups(file);
  EXPECT_FALSE(std::filesystem::exists(file)) << "no child, no file";
  Child child = sleeper();
  std::string recorded = testing::read_file(file);
  EXPECT_NE(recorded.find("\n" + std::to_string(child.pid()) + " " + std::to_string(*process_start_time(child.pid()))),
            std::string::npos)
      << recorded;
  child.kill_process_tree();
  ASSERT_TRUE(child.wait().ok());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The parent-death signal follows the thread that forked: a child started from a thread that
// has since ended must still run.
TEST(ChildGroups, ChildOutlivesTheThreadThatAskedForIt) {
  std::optional<Child> child;
  std::thread([&] { child.emplace(sleeper()); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto status = child->try_wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(*status) << "the child died with the thread";
}

}  // namespace
}  // namespace movane::platform
