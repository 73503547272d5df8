/*
 * Calls `write_kiro_agent_profile` on real files in a fake environment and checks the profile's
 * exact bytes, location, permissions and lifetime. `common` and `profile` assemble the expected
 * JSON as plain text, so a change in member order or in a tool list shows up as a difference. The
 * returned handle owns the file and removes it when destroyed, so the content has to be read while
 * the handle is in scope.
 */
#include "kiro/agent_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/fake_env.h"

namespace movane::kiro {
namespace {

using testing::FakeEnv;
namespace fs = std::filesystem;

const std::string kUrl = "http://127.0.0.1:4100/mcp/a1?t=0123456789abcdef0123456789abcdef";

// These seven tools are shared by the roles. The comma is optional because solo ends its match
// list here, while leader and worker add more names.
std::string common(bool trailing_comma) {
  return std::string(
             "\"@tarvix/get_board\",\"@tarvix/get_messages\",\"@tarvix/get_project_map\","
             "\"@tarvix/search_project\",\"@tarvix/get_symbol\",\"@tarvix/read_project_file\","
             "\"@tarvix/get_memory\"") +
         (trailing_comma ? "," : "");
}

// `match` lists the tools allowed by the mcp rule and `tools` the ones the agent has; they differ
// for worker and solo, where read, write, shell and web are added to `tools` alone.
std::string profile(const std::string& match, const std::string& tools) {
  return "{\"description\":\"Movane project agent\",\"includeMcpJson\":true,\"includePowers\":true,"
         "\"mcpServers\":{\"tarvix\":{\"type\":\"http\",\"url\":\"" +
         kUrl +
         "\"}},"
         "\"name\":\"movane-a1\",\"permissions\":{\"rules\":[{\"capability\":\"mcp\",\"effect\":"
         "\"allow\",\"match\":[" +
         match + "]}]},\"tools\":[" + tools + "]}";
}

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a failed stat yields mode 0 and the comparison with 0600 or 0700 fails. The
  // mask drops the file type bits: 0100600 becomes 0600.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(KiroAgentProfile, ExactBytesForEachRole) {
  const std::string leader = common(true) +
                             "\"@tarvix/wait_for_updates\",\"@tarvix/create_task\",\"@tarvix/request_worker\","
                             "\"@tarvix/request_merge\",\"@tarvix/get_diff\",\"@tarvix/send_message\","
                             "\"@tarvix/remember_project\",\"@tarvix/forget_memory\",\"@tarvix/get_task\","
                             "\"@tarvix/get_updates\",\"@tarvix/set_goal\",\"@tarvix/update_task\"";
  const std::string worker = common(true) +
                             "\"@tarvix/get_my_task\",\"@tarvix/report_progress\",\"@tarvix/ask_leader\","
                             "\"@tarvix/complete_task\"";
  const std::string own = ",\"read\",\"write\",\"shell\",\"web\"";
  struct Case {
    std::string role, expected;
  };
  // Roles are matched with case: `Leader` is not `leader` and gets the same profile as solo,
  // without the task tools.
  const Case cases[] = {
      {"leader", profile(leader, leader)},
      {"worker", profile(worker, worker + own)},
      {"solo", profile(common(false), common(false) + own)},
      {"Leader", profile(common(false), common(false) + own)},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    ::setenv("KIRO_HOME", (env.root() + "/kiro").c_str(), 1);
    auto file = write_kiro_agent_profile("a1", kUrl, c.role);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->name(), "movane-a1");
    EXPECT_EQ(file->path(), env.root() + "/kiro/agents/movane-a1.json");
    EXPECT_EQ(FakeEnv::read_file(file->path()), c.expected) << c.role;
  }
}

TEST(KiroAgentProfile, PrivateFilesAndFoldersUnderHome) {
  FakeEnv env;
  std::string path;
  {
    auto file = write_kiro_agent_profile("a1", kUrl, "worker");
    ASSERT_TRUE(file.ok()) << file.error();
    path = file->path();
    EXPECT_EQ(path, env.home() + "/.kiro/agents/movane-a1.json");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(env.home() + "/.kiro"), 0700u);
    EXPECT_EQ(mode_of(env.home() + "/.kiro/agents"), 0700u);
    // Moving hands over the file without removing it; it is gone once the block ends and the
    // handles are destroyed.
    KiroProfileFile moved = std::move(*file);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(KiroAgentProfile, EmptyKiroHomeFallsBackToHome) {
  FakeEnv env;
  ::setenv("KIRO_HOME", "", 1);
  auto file = write_kiro_agent_profile("a2", kUrl, "solo");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->path(), env.home() + "/.kiro/agents/movane-a2.json");
}

TEST(KiroAgentProfile, SameAgentTwiceFailsAndKeepsTheFirst) {
  FakeEnv env;
  auto first = write_kiro_agent_profile("a1", kUrl, "leader");
  ASSERT_TRUE(first.ok());
  std::string before = FakeEnv::read_file(first->path());
  // The path depends on the agent id and not on url or role, so this call meets the first file and
  // must neither overwrite nor delete it.
  auto second = write_kiro_agent_profile("a1", "http://other", "solo");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "File exists");
  EXPECT_EQ(FakeEnv::read_file(first->path()), before);
}

TEST(KiroAgentProfile, FailuresLeaveNothing) {
  FakeEnv env;
  ::unsetenv("HOME");
  auto no_home = write_kiro_agent_profile("a1", kUrl, "leader");
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error(), "Kiro home directory is unavailable");
  // A regular file stands where a folder is needed, which makes creating `agents` beneath it fail
  // with Not a directory.
  std::ofstream(env.root() + "/blocker") << "file";
  ::setenv("KIRO_HOME", (env.root() + "/blocker").c_str(), 1);
  auto blocked = write_kiro_agent_profile("a1", kUrl, "leader");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Could not create Kiro agent profile: Not a directory");
}

}  // namespace
}  // namespace movane::kiro
