#include "platform/child_groups.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/reused_pid.h"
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

std::uint64_t seconds_in_ticks(int seconds) { return static_cast<std::uint64_t>(seconds * ::sysconf(_SC_CLK_TCK)); }

// A process known by its id and start time, so that a later process with its id is not it.
struct Known {
  pid_t pid;
  std::uint64_t start;
  bool alive() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto paren = text.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream rest(text.substr(paren + 1));
    std::vector<std::string> f;
    for (std::string x; f.size() < 20 && rest >> x;) f.push_back(x);
    return f.size() == 20 && f[0] != "Z" && std::stoull(f[19]) == start;
  }
  // Given some time to die after a kill.
  bool alive_after_a_while() const {
    for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return alive();
  }
};

// Ends what a case left running; the ids are checked against their start times first.
struct Reaper {
  std::vector<Known> left;
  ~Reaper() {
    for (const auto& k : left)
      if (k.alive()) ::kill(k.pid, SIGKILL);
  }
};

// The processes of session `sid` other than its leader, once `count` of them have started.
std::vector<Known> members_of(pid_t sid, std::size_t count) {
  for (int round = 0; round < 500; ++round) {
    std::vector<Known> found;
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0 || pid == sid) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      auto paren = text.rfind(')');
      if (paren == std::string::npos || text.find("(sleep)") == std::string::npos) continue;
      std::istringstream rest(text.substr(paren + 1));
      std::vector<std::string> f;
      for (std::string x; f.size() < 20 && rest >> x;) f.push_back(x);
      if (f.size() == 20 && std::stoi(f[3]) == sid) found.push_back({pid, std::stoull(f[19])});
    }
    if (dir) ::closedir(dir);
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the members of " << sid << " did not start";
  return {};
}

// A session whose leader has ended, leaving two sleeping members: what a crashed run leaves of
// a terminal whose shell started jobs that ignore the hang-up.
struct Orphans {
  Known leader;
  std::vector<Known> members;
};

Orphans orphaned_session() {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 300 >/dev/null 2>&1 & sleep 300 >/dev/null 2>&1 &"};
  auto child = spawn_process(o);
  EXPECT_TRUE(child.ok()) << child.error();
  Orphans made{{child->pid(), 0}, {}};
  EXPECT_TRUE(child->wait_for_exit_unreaped().ok());
  made.leader.start = process_start_time(child->pid()).value_or(0);  // a zombie keeps its stat
  made.members = members_of(child->pid(), 2);
  EXPECT_TRUE(child->wait().ok());
  return made;
}

std::string record(const std::string& boot, std::optional<std::uint64_t> alive, const Known& group) {
  std::string text = boot + "\n";
  if (alive) text += "alive " + std::to_string(*alive) + "\n";
  return text + std::to_string(group.pid) + " " + std::to_string(group.start) + "\n";
}

// The earlier run's groups whose leaders ended are still swept, unless their processes started
// after that run ended.
TEST(ChildGroups, LeftoversOfAnEndedLeaderAreSweptUpToTheCrash) {
  struct Case {
    const char* name;
    int alive_seconds_after_start;  // the earlier run's last beat, from the members' start
    bool with_beat;
    bool swept;
  };
  const Case cases[] = {
      {"alive until after the members started", 1, true, true},
      {"a record without a beat", 0, false, true},
      {"members started well after the run ended", -60, true, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Orphans orphans = orphaned_session();
    Reaper reaper{orphans.members};
    ASSERT_EQ(orphans.members.size(), 2u) << c.name;
    std::uint64_t first = std::min(orphans.members[0].start, orphans.members[1].start);
    std::uint64_t alive = first + seconds_in_ticks(std::abs(c.alive_seconds_after_start));
    if (c.alive_seconds_after_start < 0) alive = first - seconds_in_ticks(-c.alive_seconds_after_start);
    std::string file = (dir.path() / "child-groups").string();
    std::ofstream(file) << record(this_boot(), c.with_beat ? std::optional(alive) : std::nullopt, orphans.leader);
    take_over_child_groups(file);
    for (const auto& m : orphans.members) EXPECT_EQ(m.alive_after_a_while(), !c.swept) << c.name;
  }
}

// The recorded child ended, and its id went to a new session of someone else's: neither its
// leader nor the processes it started are the earlier run's, though they started later.
TEST(ChildGroups, ARecordedIdGivenToAnotherSessionSparesAllOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "reusing an id needs root (ns_last_pid)";
  Child first = sleeper();
  Known recorded{first.pid(), process_start_time(first.pid()).value_or(0)};
  first.kill_process_tree();
  ASSERT_TRUE(first.wait().ok());

  SpawnOptions o;
  o.program = "/bin/bash";
  o.args = {"-c", "sleep 300 & sleep 300 & wait"};
  std::optional<Child> other = testing::spawn_with_pid(recorded.pid, o);
  if (!other) GTEST_SKIP() << "the id " << recorded.pid << " could not be had again";
  Known holder{other->pid(), process_start_time(other->pid()).value_or(0)};
  ASSERT_NE(holder.start, recorded.start);
  std::vector<Known> members = members_of(holder.pid, 2);
  ASSERT_EQ(members.size(), 2u);

  testing::TempDir dir;
  std::string file = (dir.path() / "child-groups").string();
  // With no beat in the record only the holder tells.
  std::ofstream(file) << record(this_boot(), std::nullopt, recorded);
  take_over_child_groups(file);
  EXPECT_TRUE(holder.alive_after_a_while()) << "the new holder of the id was killed";
  for (const auto& m : members) EXPECT_TRUE(m.alive_after_a_while()) << "a member of the new session was killed";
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
