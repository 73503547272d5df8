#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

TEST(Startup, FirstStartCreatesPrivateFolderAndWritesNothing) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  EXPECT_EQ(app.data_dir(), env.data_dir().string());
  struct stat st {};
  ASSERT_EQ(stat(env.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "workspace.json"));
  EXPECT_EQ(app.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "workspace.json")) << "nothing is saved at exit";
}

TEST(Startup, DataFolderFallsBackToHome) {
  DispatchEnv env;
  auto vars = env.vars();
  vars["XDG_DATA_HOME"] = std::nullopt;
  DispatchClient app(vars);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  EXPECT_EQ(app.data_dir(), (env.home.path() / ".local/share/com.halvernik.tarvix-agentic").string());
}

struct RefusedStart {
  const char* name;
  std::string content;  // the file's bytes, unless it is made a folder
  bool as_folder;
  std::string error;
};

TEST(Startup, RefusesUnreadableWorkspaceAndLeavesItUntouched) {
  const RefusedStart cases[] = {
      {"empty file", "", false, "Cannot read saved projects: EOF while parsing a value at line 1 column 0"},
      {"not json", "{\"projects\": [}", false, "Cannot read saved projects: expected value at line 1 column 15"},
      {"missing projects", "{\n  \"boards\": {}\n}", false,
       "Cannot read saved projects: missing field `projects` at line 3 column 1"},
      {"a folder", "", true, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    DispatchEnv env;
    auto file = env.data_dir() / "workspace.json";
    if (c.as_folder)
      std::filesystem::create_directories(file);
    else
      env.store_workspace(c.content);
    DispatchClient app(env.vars());
    EXPECT_FALSE(app.started()) << c.name;
    EXPECT_NE(app.finish(), 0) << c.name;
    EXPECT_EQ(app.stderr_text(), c.error + "\n") << c.name;
    if (!c.as_folder) {
      EXPECT_EQ(read_file(file), c.content) << c.name;
    }
  }
}

// Refused at once with a sentence naming the file: never read without a bound, never
// blocking with the instance lock held, never taken as missing.
TEST(Startup, RefusesWorkspaceThatIsNotARegularFile) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& file);
    std::string reason;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
       " is not a regular file"},
      {"fifo", [](const auto& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, " is not a regular file"},
      {"dangling link", [](const auto& f) { std::filesystem::create_symlink(f.parent_path() / "gone.json", f); },
       " is a link to a missing file"},
      {"larger than 64 MiB",
       [](const auto& f) {
         write_file(f, "");
         std::filesystem::resize_file(f, 64 * 1024 * 1024 + 1);
       },
       " is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    DispatchEnv env;
    auto file = env.data_dir() / "workspace.json";
    std::filesystem::create_directories(env.data_dir());
    c.make(file);
    DispatchClient app(env.vars());
    EXPECT_FALSE(app.started()) << c.name;
    app.kill_child();  // a start-up that blocks must not block the test as well
    EXPECT_NE(app.finish(), 0) << c.name;
    EXPECT_EQ(app.stderr_text(), "Cannot read saved projects: " + file.string() + c.reason + "\n") << c.name;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular ||
                std::filesystem::file_size(file) > 64 * 1024 * 1024)
        << c.name << ": replaced";
  }
}

TEST(Startup, LiveAgentsReadAsInterruptedButAreNotSaved) {
  DispatchEnv env;
  std::string stored = R"({"projects":[{"id":"p1","name":"a","path":"/a"}],
    "removed_projects":[{"id":"p2","name":"b","path":"/b"}],
    "boards":{
      "p1":{"goal":"","tasks":[],"agents":[
        {"id":"a1","provider":"Codex","role":"worker","status":"starting","cwd":"/a"},
        {"id":"a2","provider":"Codex","role":"worker","status":"running","cwd":"/a"},
        {"id":"a3","provider":"Codex","role":"worker","status":"exited","cwd":"/a","code":0},
        {"id":"a4","provider":"Codex","role":"worker","status":"interrupted","cwd":"/a"}],"requests":[],"events":[]},
      "p2":{"goal":"","tasks":[],"agents":[{"id":"b1","provider":"Kiro","role":"solo","status":"running","cwd":"/b"}],"requests":[],"events":[]}}})";
  env.store_workspace(stored);
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  auto board = app.call("team_snapshot", {{"projectId", "p1"}});
  ASSERT_TRUE(board.ok) << board.error;
  std::vector<std::string> statuses;
  for (auto& a : board.value["agents"]) statuses.push_back(a["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{"interrupted", "interrupted", "exited", "interrupted"}));
  EXPECT_EQ(read_file(env.data_dir() / "workspace.json"), stored);
  // The next change saves the removed project's board with its agent interrupted too.
  ASSERT_TRUE(app.call("leader_chat_reset", {{"projectId", "p1"}}).ok);
  auto saved = read_file(env.data_dir() / "workspace.json");
  EXPECT_EQ(saved.find("\"running\""), std::string::npos);
  EXPECT_EQ(saved.find("\"starting\""), std::string::npos);
}

TEST(Startup, SecondInstanceIsRefused) {
  DispatchEnv env;
  DispatchClient first(env.vars());
  ASSERT_TRUE(first.started());
  DispatchClient second(env.vars());
  EXPECT_FALSE(second.started());
  EXPECT_NE(second.finish(), 0);
  EXPECT_EQ(second.stderr_text(), "Movane is already running with the data folder " + env.data_dir().string() + ".\n");
}

TEST(Startup, EndpointListensOnLoopbackPort) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started());
  int port = app.ready()["port"].get<int>();
  ASSERT_GT(port, 0);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace
}  // namespace movane::testing
