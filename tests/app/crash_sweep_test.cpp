// A movane-dispatch killed with SIGKILL, then started again on the same data folder: what its
// children and launches left is gone after the second start, and only that.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "fakes/fake_env.h"
#include "support/reused_pid.h"
#include "app/dispatch_env.h"
#include "team/git_fixture.h"

namespace movane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Holds one home folder across several runs of the app. A test calls start(), leaves something
// behind, calls kill_app() and then start() again, and looks at what the second start did with it.
class AfterKill : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before init_repo() so that the repository is made under the private git home.
    use_private_git_home(env.home.path() / "test-home");
    init_repo(project_dir());
    fs::create_directories(bin());
    // Both agent names lead to the same fake script, which the app finds through the PATH set in
    // start().
    for (const char* name : {"codex", "kiro-cli"})
      fs::create_symlink(std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/fake_agent.py", bin() / name);
    // The path is pasted into the JSON unescaped, so it must hold no quote or backslash.
    env.store_workspace(R"({"projects":[{"id":"p","name":"proj","path":")" + project_dir().string() + R"("}]})");
  }
  fs::path project_dir() const { return env.home.path() / "proj"; }
  fs::path bin() const { return env.home.path() / "bin"; }
  fs::path home_file(const std::string& name) const { return env.home.path() / name; }

  // make_unique builds the new client before the old one is destroyed, so kill_app() has to come
  // before a second start() or two apps would share the data folder.
  void start(const ordered_json& scenario = ordered_json::array()) {
    write_file(home_file("scenario.json"), scenario.dump());
    auto vars = env.vars();
    // The fakes' folder comes first, so they win over installed agents of the same name; the rest
    // of PATH still supplies git and the shells.
    vars["PATH"] = bin().string() + ":" + ::getenv("PATH");
    vars["SHELL"] = "/bin/bash";
    vars["FAKE_AGENT_SCENARIO"] = home_file("scenario.json").string();
    vars["FAKE_AGENT_LOG"] = home_file("fake.log").string();
    // The values are read with getenv and turned into strings, so all four must be set in the
    // test's own environment.
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      vars[v] = ::getenv(v);
    app = std::make_unique<DispatchClient>(vars);
    ASSERT_TRUE(app->started()) << app->stderr_text();
  }
  // The kill comes first; finish() alone is the orderly end that other tests use.
  void kill_app() {
    app->kill_child();
    app->finish();
  }
  // The pid a child wrote to the file, once it is there.
  pid_t pid_in(const std::string& name) {
    // 3000 rounds of 10 ms give the child about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      std::string text = read_file(home_file(name));
      // echo ends its line with a newline, so without one the number may be only partly written.
      // stoi stops at the newline.
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // -1 returned.
    ADD_FAILURE() << "no " << name;
    return -1;
  }

  DispatchEnv env;
  std::unique_ptr<DispatchClient> app;
};

// Covers two stages. The processes the app started itself must be gone right after the kill, while
// the jobs those left behind may live on until the next start clears them.
TEST_F(AfterKill, NoChildOutlivesTheApp) {
  // The leader's program leaves a sleeping child in its group, then waits.
  start(ordered_json::array({{{"read_all", true}},
                             {{"run", {"/bin/sh", "-c", "echo $PPID > " + home_file("leader.pid").string()}}},
                             {{"background", true}},
                             {{"sleep", 300}}}));
  ASSERT_TRUE(app->call("leader_chat_send", {{"projectId", "p"}, {"text", "Plan"}}).ok);
  // The scenario's sh writes $PPID, its parent's id, which is the fake agent that ran it.
  pid_t leader = pid_in("leader.pid");
  std::string bg_file = home_file("fake.log.bg").string();
  // Waits up to about 30 seconds for the scenario's background step to report its child's id.
  for (int i = 0; i < 3000 && read_file(bg_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t leader_child = std::stoi(read_file(bg_file));
  // A shell whose background job ignores the hang-up its terminal's end sends.
  ordered_json open = {{"id", "t1"}, {"shell", "bash"}, {"cwd", project_dir().string()},
                       {"cols", 80}, {"rows", 24},      {"output", {{"$channel", 7}}}};
  ASSERT_TRUE(app->call("terminal_open", open).ok);
  // An ignored signal stays ignored in processes started later, so the trap has to come before the
  // sleep. $$ is the shell's own id and $! that of its latest background job.
  std::string script = "echo $$ > " + home_file("bash.pid").string() + "; trap '' HUP; sleep 300 & echo $! > " +
                       home_file("sleep.pid").string() + "\n";
  ASSERT_TRUE(app->call("terminal_write", {{"id", "t1"}, {"data", script}}).ok);
  pid_t shell = pid_in("bash.pid");
  pid_t sleeper = pid_in("sleep.pid");
  // Proves that the job was running before the kill; otherwise its absence at the end would show
  // nothing.
  ASSERT_FALSE(FakeEnv::gone(sleeper));

  kill_app();
  // Checked before the second start, so the sweep made there cannot hide a child that outlived the
  // kill.
  EXPECT_TRUE(FakeEnv::gone(shell)) << "the terminal's shell outlived the app";
  EXPECT_TRUE(FakeEnv::gone(leader)) << "the leader's program outlived the app";

  start();
  EXPECT_TRUE(FakeEnv::gone(sleeper)) << "the shell's job is still running after the next start";
  EXPECT_TRUE(FakeEnv::gone(leader_child)) << "the leader's child is still running after the next start";
}

// The terminal's shell ended with the app, and its id went to someone else's new session
// before the next start: nothing of that session is the app's to end.
TEST_F(AfterKill, AnIdGivenToAnotherSessionIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "reusing an id needs root (ns_last_pid)";
  start();
  ordered_json open = {{"id", "t1"}, {"shell", "bash"}, {"cwd", project_dir().string()},
                       {"cols", 80}, {"rows", 24},      {"output", {{"$channel", 7}}}};
  ASSERT_TRUE(app->call("terminal_open", open).ok);
  ASSERT_TRUE(
      app->call("terminal_write", {{"id", "t1"}, {"data", "echo $$ > " + home_file("bash.pid").string() + "\n"}}).ok);
  pid_t shell = pid_in("bash.pid");
  kill_app();
  // The id can be given out again only once its first owner is gone.
  ASSERT_TRUE(FakeEnv::gone(shell));

  platform::SpawnOptions o;
  o.program = "/bin/bash";
  // Named by the writer's id: the attempts that got another id write files of their own.
  o.args = {"-c", "sleep 300 & echo $! > " + home_file("one.").string() + "$$; sleep 300 & echo $! > " +
                      home_file("two.").string() + "$$; wait"};
  // An empty result means the id could not be obtained, which says nothing about the app, so the
  // test is skipped and not failed.
  std::optional<platform::Child> other = spawn_with_pid(shell, o);
  if (!other) GTEST_SKIP() << "the id " << shell << " could not be had again";
  // The file names end in the writer's own id, so only the process that really got the old shell's
  // id writes the two files awaited here.
  pid_t one = pid_in("one." + std::to_string(shell)), two = pid_in("two." + std::to_string(shell));

  start();
  EXPECT_FALSE(FakeEnv::gone(one)) << "a job of the other session was killed";
  EXPECT_FALSE(FakeEnv::gone(two)) << "a job of the other session was killed";
  // An empty status means the process is still running. Its script ends in wait, so it stays as
  // long as its two sleeps do.
  auto status = other->try_wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(*status) << "the other session's leader ended";
}

// Prepares one agent, kills the app and plants look-alikes beside the real files. The next start
// must remove the agent's config, folder and profile and leave every planted item.
TEST_F(AfterKill, NextStartRemovesTheLaunchFiles) {
  start();
  // A Kiro agent is used because it leaves files in two places: its config in the data folder and
  // a profile in the home's .kiro folder.
  auto agent = app->call("team_prepare", {{"input", {{"projectId", "p"}, {"provider", "Kiro"}, {"role", "solo"}}}});
  ASSERT_TRUE(agent.ok) << agent.error;
  std::string id = agent.value["id"];
  fs::path config = env.data_dir() / "agents" / id / "mcp.json";
  fs::path kiro_agents = env.home.path() / ".kiro" / "agents";
  fs::path profile = kiro_agents / ("movane-" + id + ".json");
  // Both files must exist now, or their absence after the next start would prove nothing.
  ASSERT_TRUE(fs::exists(config));
  ASSERT_TRUE(fs::exists(profile));
  kill_app();

  // What is not exactly ours stays: other names, links, another folder's agents.
  const std::string other = "0b7c6f7e-52b4-4d0c-9a43-3c1f0e5a9d21";
  // This id has the shape of a real one and gets a folder under agents, so the links are what sets
  // its files apart.
  const std::string linked = "5d3e2a10-8f6b-4c7a-b1d2-9e8f7a6b5c4d";
  write_file(home_file("outside.json"), "{}");
  fs::create_directories(env.data_dir() / "agents" / "not-an-agent");
  write_file(env.data_dir() / "agents" / "not-an-agent" / "mcp.json", "{}");
  fs::create_directories(env.data_dir() / "agents" / linked);
  fs::create_symlink(home_file("outside.json"), env.data_dir() / "agents" / linked / "mcp.json");
  fs::create_symlink(home_file("outside.json"), kiro_agents / ("movane-" + linked + ".json"));
  // The name has the right form, but no folder under agents carries this id, so the profile is not
  // this data folder's.
  write_file(kiro_agents / ("movane-" + other + ".json"), "{}");
  write_file(kiro_agents / "mine.json", "{}");

  start();
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(config.parent_path()));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fs::exists(env.data_dir() / "agents" / "not-an-agent" / "mcp.json"));
  EXPECT_TRUE(fs::is_symlink(env.data_dir() / "agents" / linked / "mcp.json"));
  EXPECT_TRUE(fs::is_symlink(kiro_agents / ("movane-" + linked + ".json")));
  // The target of both links must survive as well, not just the links.
  EXPECT_TRUE(fs::exists(home_file("outside.json")));
  EXPECT_TRUE(fs::exists(kiro_agents / ("movane-" + other + ".json")));
  EXPECT_TRUE(fs::exists(kiro_agents / "mine.json"));
}

}  // namespace
}  // namespace movane::testing
