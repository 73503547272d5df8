#include "team/launch.h"
#include "team/tools_catalog.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/random.h"
#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "store/store.h"
#include "team/agent_command.h"
#include "team/agent_env.h"
#include "support/scoped_env.h"
#include "team/agent_exit.h"
#include "team/board_commands.h"
#include "team/git_fixture.h"
#include "team/registry.h"
#include "team/tools_call.h"
#include "team/worktrees.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sh;

constexpr std::uint16_t kPort = 47123;  // published by the git test environment

// A project repository in the store, with the fake agent programs first on PATH.
class Launch : public ::testing::Test {
 protected:
  // The store must be published before this runs: its data folder is handed to the index first,
  // and the new project is then written into it.
  void SetUp() override {
    project_index::set_index_data_dir(store::data_dir());  // a launch opens its folder's index
    testing::init_repo(repo.path());
    fs::create_directories(bin.path());
    for (const char* name : {"codex", "claude", "kiro-cli"})
      fs::create_symlink(std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/fake_agent.py", bin / name);
    // Kept before PATH is changed, so that TearDown can put it back. Otherwise the next test would
    // start from a PATH that names a temporary folder already removed.
    saved_path = ::getenv("PATH");
    ::setenv("PATH", (bin.path().string() + ":" + saved_path).c_str(), 1);
    // TearDown leaves the project in the store, so the random part of the id keeps its board and
    // worktrees apart from those of other tests.
    project = {"p-" + platform::new_uuid_v4().substr(0, 8), "demo", repo.path().string()};
    ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                  db.projects.push_back(project);
                  return {};
                }).ok());
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

  // Leaves the two other optional fields unset and the last one empty. Tests that need them change
  // the returned value or write the whole initializer out.
  LaunchInput input(const std::string& provider, const std::string& role, std::optional<std::string> task = {}) {
    return {project.id, provider, std::nullopt, role, std::move(task), std::nullopt, ""};
  }
  // Gives a copy, so a board taken before a launch can be compared with one taken after it. It
  // throws when the project has no board yet, so something must have been put on the board first.
  store::Board board() {
    return store::read_store([&](const store::Database& db) { return db.boards.at(project.id); });
  }
  // The fields are copied while the registry is locked, as the pointer from find_session refers
  // into the locked map. An unknown id gives an empty session, so the checks on it fail without a
  // null pointer being followed.
  AgentSession session_copy(const std::string& agent_id) {
    auto reg = lock_team_registry();
    auto* s = find_session(reg.map, agent_id);
    AgentSession copy;
    if (!s) return copy;
    copy.project_id = s->project_id;
    copy.agent = s->agent;
    copy.token = s->token;
    copy.program = s->program;
    copy.args = s->args;
    copy.env = s->env;
    return copy;
  }
  // Runs the prepared command line as a terminal would; the fake writes down its argv and env.
  std::pair<json, json> run_prepared(const std::string& agent_id) {
    AgentSession s = session_copy(agent_id);
    // Named by agent id, so that several runs in one test do not overwrite each other's record.
    // The scenario file is shared and rewritten with the same text on each run.
    std::string log = (logs.path() / agent_id).string();
    testing::write_file(logs.path() / "scenario.json",
                        R"([{"env":["MOVANE_MCP_TOKEN","NO_PROXY","no_proxy"]},{"exit":0}])");
    platform::SpawnOptions o;
    o.program = s.program;
    o.args = s.args;
    o.cwd = s.agent.cwd;
    o.env = {{"FAKE_AGENT_LOG", log}, {"FAKE_AGENT_SCENARIO", (logs.path() / "scenario.json").string()}};
    for (auto& [k, v] : s.env) o.env.emplace_back(k, v);
    auto child = platform::spawn_process(o);
    EXPECT_TRUE(child.ok()) << child.error();
    if (child.ok()) {
      EXPECT_TRUE(child->wait()->success());
    }
    // Read after the wait, because the fake's files are sure to be complete only once it has
    // ended.
    return {json::parse(testing::read_file(log + ".args")), json::parse(testing::read_file(log + ".env"))};
  }

  testing::TempDir repo, bin, logs;
  std::string saved_path;
  store::Project project;
};

// Follows one task through two workers: the first launch sets up board, session, worktree and
// token file, its exit blocks the task, and the second launch continues in the same worktree.
TEST_F(Launch, WorkerOnTheBoardWithItsSessionAndFiles) {
  auto task = *add_task(project.id, "Build it", "brief", "scope");
  // Taken after add_task, so the difference seen below belongs to the launch alone.
  auto before = board().revision;
  auto agent = prepare_launch_or_log(input("Codex", "worker", task));
  ASSERT_TRUE(agent.ok()) << agent.error();
  // A UUID in text form has 36 characters. The full id names the worktree folder, and its first
  // eight characters name the branch.
  EXPECT_EQ(agent->id.size(), 36u);
  EXPECT_EQ(agent->status, "starting");
  EXPECT_EQ(agent->cwd, (store::data_dir() / "worktrees" / project.id / agent->id).string());
  EXPECT_EQ(agent->branch, "tarvix/task-" + agent->id.substr(0, 8));
  auto b = board();
  // One step of the revision covers the new agent, the task's new status and the activity line, so
  // no reader sees the one without the others.
  EXPECT_EQ(b.revision, before + 1);
  EXPECT_EQ(b.events.back(), "Codex worker prepared");
  ASSERT_EQ(b.agents.size(), 1u);
  EXPECT_EQ(b.agents[0], *agent);
  EXPECT_EQ(b.tasks[0].status, "in_progress");
  EXPECT_EQ(b.tasks[0].agent_id, agent->id);

  AgentSession s = session_copy(agent->id);
  EXPECT_EQ(s.project_id, project.id);
  EXPECT_EQ(s.token.size(), 32u);
  EXPECT_EQ(s.program, (bin / "codex").string());
  // Order counts here: both proxy spellings come first and the token last.
  ASSERT_EQ(s.env.size(), 3u);
  EXPECT_EQ(s.env[0].first, "NO_PROXY");
  EXPECT_EQ(s.env[1].first, "no_proxy");
  EXPECT_EQ(s.env[2], std::make_pair(std::string(kCodexTokenEnv), s.token));

  // The token's file is readable by the user alone, in folders only the user can enter.
  fs::path mcp = store::data_dir() / "agents" / agent->id / "mcp.json";
  // Compared byte for byte. The agent's id is in the path of the URL and its token in the query,
  // so the file is as secret as the token.
  EXPECT_EQ(testing::read_file(mcp), R"({"mcpServers":{"tarvix":{"type":"http","url":"http://127.0.0.1:47123/mcp/)" +
                                         agent->id + "?t=" + s.token + R"("}}})");
  struct stat st;
  ASSERT_EQ(::stat(mcp.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions: 0600 for
  // the file, 0700 for the agent's folder and for the one above it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(mcp.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(mcp.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second worker of the task, after the first exited, takes over its worktree and branch.
  handle_agent_exit(agent->id, 1);
  // An exit before the task is complete leaves it blocked, and a blocked task can be given to a
  // new worker.
  EXPECT_EQ(board().tasks[0].status, "blocked");
  auto again = prepare_agent_launch(input("Codex", "worker", task));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->cwd, agent->cwd);
  EXPECT_EQ(again->branch, agent->branch);
  // The worktree is taken over but the token is not: each of the two agents has its own.
  EXPECT_NE(session_copy(again->id).token, s.token);
  handle_agent_exit(again->id, std::nullopt);
}

// Several inputs break more than one rule, and the expected sentence shows which check comes
// first. An unknown project with the invalid role "Leader" is refused for the project, and
// "Gemini" with a prompt of 12001 bytes is refused for the length before the provider.
TEST_F(Launch, RefusalsInOrderAndTheirActivityLine) {
  auto t1 = *add_task(project.id, "one", "", "");
  auto t2 = *add_task(project.id, "two", "", "");
  auto t3 = *add_task(project.id, "three", "", "");
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                auto& b = db.boards[project.id];
                b.tasks[0].status = "done";
                b.tasks[1].status = "cancelled";
                // T-1 is done by now, but the board has no T-9. A dependency that cannot be found
                // therefore counts as unfinished, and the third task has to wait.
                b.tasks[2].depends_on = {"T-1", "T-9"};
                return {};
              }).ok());
  // Has to run before the cases below, since the "already running" refusals depend on it. The
  // Claude Code case shows that a leader of another provider is refused as well.
  auto leader = prepare_agent_launch(input("Codex", "leader"));
  ASSERT_TRUE(leader.ok()) << leader.error();

  testing::TempDir plain;
  store::Project elsewhere{"p-plain-" + project.id, "plain", plain.path().string()};
  store::Project missing{"p-missing-" + project.id, "gone", "/no/such/folder"};
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                db.projects.push_back(elsewhere);
                db.projects.push_back(missing);
                return {};
              }).ok());
  // Takes the input by value, so each case alters its own copy.
  auto with = [&](LaunchInput in, auto change) {
    change(in);
    return in;
  };
  // The cases share one board and run in order. A worker with no task is told that the agent is
  // already running, while one naming the unknown T-7 is asked to choose a task.
  struct Case {
    LaunchInput in;
    std::string error;
  } cases[] = {
      {with(input("Codex", "Leader"), [](LaunchInput& i) { i.project_id = "nope"; }),
       "Project not found. Open its folder again."},
      {with(input("Codex", "Leader"), [&](LaunchInput& i) { i.project_id = missing.id; }),
       "The project folder is unavailable. Reconnect the drive or open its new location."},
      {input("Codex", "Leader"), "Invalid agent role"},
      {with(input("Gemini", "solo"), [](LaunchInput& i) { i.prompt = std::string(12001, 'p'); }),
       "The session context is too long for a command-line launch. Shorten its tasks or start a new session "
       "(maximum 12000 bytes)."},
      {input("Gemini", "solo"), "Unsupported coding agent"},
      {with(input("Codex", "solo"), [](LaunchInput& i) { i.model = "-bad"; }),
       "Enter a model ID up to 160 characters using letters, numbers, hyphens, dots, underscores, slashes, colons or "
       "brackets."},
      {input("Claude Code", "leader"), "This agent is already running. Open its terminal or stop it first."},
      {input("Codex", "worker"), "This agent is already running. Open its terminal or stop it first."},
      {input("Codex", "worker", "T-7"), "Choose a task before starting a worker"},
      {input("Codex", "worker", t1), "This task is already finished."},
      {input("Codex", "worker", t2), "This task is already finished."},
      {input("Codex", "worker", t3), "Finish this task's dependencies first."},
  };
  for (const auto& c : cases) {
    auto before = board();
    // This form also records a refusal on the board; prepare_agent_launch, used further down, is
    // checked for its returned error alone.
    auto got = prepare_launch_or_log(c.in);
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error(), c.error);
    // board() reads the fixture's project, so it can say nothing about the cases that name another
    // one.
    if (c.in.project_id != project.id) continue;
    auto after = board();
    // The refusal itself is the one change: a line with the role as it was given, even an invalid
    // one such as "Leader", and no new agent.
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.events.back(), c.in.role + " launch failed: " + c.error);
    EXPECT_EQ(after.agents, before.agents);
  }
  // Without a repository a worker cannot be isolated; leaders run anywhere.
  auto task_elsewhere = *add_task(elsewhere.id, "x", "", "");
  EXPECT_EQ(prepare_agent_launch({elsewhere.id, "Codex", {}, "worker", task_elsewhere, {}, ""}).error(),
            no_commit_error());
  // A solo agent does start in the folder without a repository. The next launch gives the same
  // "s1" with another provider and is refused, so a change of provider does not make it a
  // different agent.
  auto plain_solo = prepare_agent_launch({elsewhere.id, "Codex", {}, "solo", {}, "s1", ""});
  ASSERT_TRUE(plain_solo.ok()) << plain_solo.error();
  EXPECT_EQ(prepare_agent_launch({elsewhere.id, "Kiro", {}, "solo", {}, "s1", ""}).error(),
            "This agent is already running. Open its terminal or stop it first.");

  // A leader naming a finished task leaves it finished.
  handle_agent_exit(leader->id, std::nullopt);
  // Possible only after the first leader's exit above, since a running leader would have this one
  // refused.
  auto named = prepare_agent_launch(input("Codex", "leader", t1));
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(board().tasks[0].status, "done");
  EXPECT_FALSE(board().tasks[0].agent_id);
  // 12000 bytes is the longest prompt accepted; the case above with 12001 is one byte over.
  auto prompt_ok = prepare_agent_launch(
      with(input("Claude Code", "solo"), [](LaunchInput& i) { i.prompt = std::string(12000, 'p'); }));
  EXPECT_TRUE(prompt_ok.ok()) << prompt_ok.error();

  ASSERT_TRUE(updates::prepare_install().ok());
  EXPECT_EQ(prepare_agent_launch(input("Codex", "solo")).error(),
            "Movane is installing an update. Wait for it to restart before starting agents or terminals.");
  // Until this call launches are refused, which would reach the later tests of this process too.
  updates::cancel_install();
  for (const auto& id : {named->id, plain_solo->id, prompt_ok->id}) handle_agent_exit(id, std::nullopt);
}

// A leader fills the board with tasks that each depend on T-1 60,000 times (duplicates are kept).
// Its tools stop at the board's budget, counted as workspace.json holds it (indented, three
// times the compact form here), and the user can still add a task and launch a worker for it.
TEST_F(Launch, AgentsFillingTheBoardLeaveTheUserRoomToAddATaskAndLaunchAWorker) {
  auto leader = prepare_agent_launch(input("Codex", "leader"));
  ASSERT_TRUE(leader.ok()) << leader.error();
  ASSERT_TRUE(call_tool(leader->id, "create_task", json{{"title", "first"}, {"description", "d"}}).ok());
  // Tasks of 60,000 dependencies until refused, then of half as many, down to none: the board
  // is then full to within the smallest task.
  std::string refusal;
  // Counts the refilling tasks only, not the first one that they all name as their dependency.
  int created = 0;
  // The count runs 60000, 30000, 15000 and so on to 3, 1 and 0. Each size is repeated until
  // refused, and the refusal at 0 ends the loop, as halving 0 would go on for ever.
  for (std::size_t deps = 60000;; deps /= 2) {
    const json task = {{"title", "again"}, {"description", "d"}, {"dependsOn", std::vector<std::string>(deps, "T-1")}};
    for (;;) {
      auto answer = call_tool(leader->id, "create_task", task);
      if (!answer.ok()) {
        refusal = answer.error();
        break;
      }
      ++created;
    }
    if (deps == 0) break;
  }
  const std::string full =
      "This project's board is full: its tasks, requests and agents may take at most 4 MiB. Nothing was changed.";
  EXPECT_EQ(refusal, full);
  // In compact form one "T-1" with its comma takes 6 bytes, so 60,000 take 360,000, and about
  // three times that, 1,080,000, when indented. Three such tasks fit in 4 MiB (4,194,304 bytes).
  EXPECT_GE(created, 3);
  // Measures this board in a database of its own, written the way the store writes it, so the
  // projects of other tests do not add to the size.
  auto in_file = [&] {
    store::Database alone;
    alone.boards[project.id] = board();
    return store::serialize_database(alone).size();
  };
  EXPECT_LE(in_file(), store::kBoardBudgetBytes + 64 * 1024);

  // Called directly, as for the user, and not through the leader's tool. It may go past the
  // agents' budget into the room kept for the user.
  auto mine = add_task(project.id, "mine", "brief", "scope");
  ASSERT_TRUE(mine.ok()) << mine.error();
  auto worker = prepare_launch_or_log(input("Codex", "worker", *mine));
  ASSERT_TRUE(worker.ok()) << worker.error();
  auto b = board();
  EXPECT_EQ(b.tasks.back().id, *mine);
  EXPECT_EQ(b.tasks.back().status, "in_progress");
  EXPECT_EQ(b.agents.back().id, worker->id);
  // The user's additions open nothing for the agents: even a small task from the leader still gets
  // the same refusal.
  EXPECT_EQ(call_tool(leader->id, "create_task", json{{"title", "small"}, {"description", "d"}}).error(), full);
  EXPECT_LE(in_file(), store::kBoardBudgetBytes + store::kUserBoardRoomBytes);
  handle_agent_exit(worker->id, std::nullopt);
  handle_agent_exit(leader->id, std::nullopt);
}

// Waits until nothing holds the state any more (its worker lets go within a cycle).
bool released(const std::weak_ptr<project_index::IndexState>& weak) {
  // 3000 waits of 10 ms allow about half a minute, and the loop ends as soon as the last owner is
  // gone.
  for (int i = 0; i < 3000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return weak.expired();
}

// Checks that an index lives as long as its folder is in use: the stopped worker's goes away, the
// project's stays after its leader, and the worker's returns with the next launch in the same
// worktree.
TEST_F(Launch, AStoppedWorkersIndexStopsAndOpensAgainOnUse) {
  auto task = *add_task(project.id, "Build it", "", "");
  auto leader = prepare_agent_launch(input("Codex", "leader"));
  ASSERT_TRUE(leader.ok()) << leader.error();
  auto worker = prepare_launch_or_log(input("Codex", "worker", task));
  ASSERT_TRUE(worker.ok()) << worker.error();
  auto opened = project_index::open_project_index(worker->cwd);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Only a weak pointer may remain here. A shared one would itself keep the state alive, and
  // released would wait in vain.
  std::weak_ptr<project_index::IndexState> weak = *opened;
  opened->reset();

  ASSERT_TRUE(team_stop(worker->id).ok());
  EXPECT_TRUE(released(weak)) << "the stopped worker's index still watches and re-checks its folder";

  // The project's own index stays for the leader and the page.
  auto project_state = project_index::open_project_index(project.path);
  ASSERT_TRUE(project_state.ok());
  handle_agent_exit(leader->id, std::nullopt);
  // The pointer held in project_state keeps the earlier state in memory, so one opened anew would
  // have a different address. Equal addresses show that the index was never dropped.
  EXPECT_EQ(project_index::open_project_index(project.path)->get(), project_state->get())
      << "a project's index went with its leader";

  // A later worker of the task reuses the worktree, and its index is there again.
  auto again = prepare_launch_or_log(input("Codex", "worker", task));
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->cwd, worker->cwd);
  auto reopened = project_index::open_project_index(again->cwd);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  {
    // The state's mutex is held for both the pass and the read of its status. A file count above
    // zero shows that the reopened index was really filled.
    std::lock_guard lock((*reopened)->mutex);
    EXPECT_TRUE(project_index::reconcile_index(**reopened, false).ok());
    EXPECT_GT((*reopened)->status.files, 0u);
  }
  handle_agent_exit(again->id, std::nullopt);
}

// With every terminal taken, a launch for a terminal is refused before it makes a worktree or an
// index; the leader chat's headless leader needs no terminal.
TEST_F(Launch, ALaunchNoTerminalCouldRunMakesNothing) {
  auto task = *add_task(project.id, "Build it", "", "");
  // Every terminal taken, for this test only.
  struct TakenTerminals {
    // Holds the registry itself, so the destructor can clear the same entries. A failed ASSERT
    // returns from the test early, and the destructor still frees the terminals for later tests.
    std::shared_ptr<terminal::TerminalRegistry> terminals = terminal::terminal_registry();
    TakenTerminals() {
      std::lock_guard lock(terminals->lock);
      for (std::size_t i = 0; i < terminal::kMaxTerminals; ++i)
        terminals->sessions.emplace("taken-" + std::to_string(i), terminal::TerminalSession{});
    }
    ~TakenTerminals() {
      std::lock_guard lock(terminals->lock);
      // Only the names added above are erased; other sessions in the registry stay.
      for (std::size_t i = 0; i < terminal::kMaxTerminals; ++i) terminals->sessions.erase("taken-" + std::to_string(i));
    }
  } taken;
  const fs::path indexes = store::data_dir() / "indexes";
  // Lists the database files by path, so that an index made by the refused launch would show as an
  // extra entry.
  auto databases = [&] {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(indexes))
      if (entry.path().extension() == ".sqlite") files.insert(entry.path());  // not the logs of a running pass
    return files;
  };
  (void)project_index::open_project_index(project.path);
  // The project's own index was opened just before, so its database is already in this list and is
  // not mistaken for one made by the launch.
  const auto before = databases();

  auto refused = prepare_launch_or_log(input("Codex", "worker", task));
  ASSERT_FALSE(refused.ok()) << "launched while every terminal was taken";
  EXPECT_EQ(refused.error(), "Close a terminal before opening another (maximum 12 tabs).");
  EXPECT_EQ(board().events.back(), "worker launch failed: Close a terminal before opening another (maximum 12 tabs).");
  // The project id is new in this test, so any folder here would have come from the refused
  // launch.
  EXPECT_FALSE(fs::exists(store::data_dir() / "worktrees" / project.id));
  EXPECT_EQ(databases(), before);
  LaunchInput chat{project.id, "Codex", std::nullopt, "leader", std::nullopt, "leader-chat", ""};
  // The terminals are still all taken at this point, so success shows that this launch does not
  // count them.
  auto headless = prepare_agent_launch(chat);
  EXPECT_TRUE(headless.ok()) << headless.error();
  if (headless.ok()) handle_agent_exit(headless->id, std::nullopt);
}

// Two launches of the same chat leave one agent on the board: the ended leader's entry gives way
// to the new one, so restarts do not lengthen the list.
TEST_F(Launch, LeaderChatLeaderReplacesEndedOnes) {
  LaunchInput chat{project.id, "Codex", std::nullopt, "leader", std::nullopt, "leader-chat", ""};
  auto first = prepare_agent_launch(chat);
  ASSERT_TRUE(first.ok()) << first.error();
  handle_agent_exit(first->id, 0);
  auto second = prepare_agent_launch(chat);
  ASSERT_TRUE(second.ok()) << second.error();
  auto b = board();
  ASSERT_EQ(b.agents.size(), 1u);
  EXPECT_EQ(b.agents[0].id, second->id);
  handle_agent_exit(second->id, 0);
}

// The order is part of the check, because the list ends up inside a setting that is compared as
// one string.
const char* kCommonTools =
    R"("get_board","get_messages","get_project_map","search_project","get_symbol","read_project_file","get_memory")";

// Any role other than leader or worker, such as solo, gets the common tools alone.
std::string tools_of(const std::string& role) {
  std::string list = std::string("[") + kCommonTools;
  if (role == "leader")
    list += R"(,"wait_for_updates","create_task","request_worker","request_merge","get_diff","send_message",)"
            R"("remember_project","forget_memory","get_task","get_updates","set_goal","update_task")";
  if (role == "worker") list += R"(,"get_my_task","report_progress","ask_leader","complete_task")";
  return list + "]";
}

// Launches each combination in the table, runs the prepared command with the fake program, and
// compares the arguments it received with the expected ones, order included.
TEST_F(Launch, CommandLinesOfEveryProviderAndRole) {
  // P prompt, J mcp.json, M model, C the Codex server setting, K the Kiro agent, T the trust setting,
  // S Claude Code's settings layer, W the writable git folders of the worker's worktree.
  struct Case {
    // A one-letter entry in argv stands for a value known only after the launch, such as a path
    // holding the agent's id. Other entries are expected as they are written.
    std::string provider, role;
    bool model, yolo;
    std::vector<std::string> argv;
  } cases[] = {
      {"Claude Code", "worker", false, false, {"P", "--mcp-config", "J"}},
      {"Claude Code", "solo", true, false, {"P", "--mcp-config", "J", "--model", "M"}},
      {"Claude Code",
       "solo",
       false,
       true,
       {"P", "--mcp-config", "J", "--dangerously-skip-permissions", "--settings", "S"}},
      {"Claude Code",
       "worker",
       true,
       true,
       {"P", "--mcp-config", "J", "--model", "M", "--dangerously-skip-permissions", "--settings", "S"}},
      {"Claude Code",
       "leader",
       false,
       false,
       {"P", "--mcp-config", "J", "--disallowedTools", "Edit,Write,NotebookEdit"}},
      {"Claude Code",
       "leader",
       true,
       true,
       {"P", "--mcp-config", "J", "--disallowedTools", "Edit,Write,NotebookEdit", "--model", "M",
        "--dangerously-skip-permissions", "--settings", "S"}},
      // Only a sandboxed worker writes outside its folder: the git folders of its own commits.
      {"Codex", "worker", false, false, {"-c", "C", "--no-daemon", "-c", "W", "--sandbox", "workspace-write", "P"}},
      {"Codex",
       "worker",
       true,
       false,
       {"-c", "C", "--no-daemon", "-c", "W", "--sandbox", "workspace-write", "--model", "M", "P"}},
      {"Codex",
       "solo",
       true,
       false,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "--sandbox", "workspace-write",
        "--model", "M", "P"}},
      {"Codex",
       "solo",
       false,
       true,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "P",
        "--dangerously-bypass-approvals-and-sandbox", "-c", "features.hooks=false", "-c", "T"}},
      {"Codex",
       "worker",
       true,
       true,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "--model", "M", "P",
        "--dangerously-bypass-approvals-and-sandbox", "-c", "features.hooks=false", "-c", "T"}},
      {"Codex",
       "leader",
       false,
       false,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "--sandbox", "read-only", "P"}},
      {"Codex",
       "leader",
       true,
       false,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "--sandbox", "read-only",
        "--model", "M", "P"}},
      {"Codex",
       "leader",
       false,
       true,
       {"-c", "C", "--no-daemon", "-c", "sandbox_workspace_write.writable_roots=[]", "P",
        "--dangerously-bypass-approvals-and-sandbox", "-c", "features.hooks=false", "-c", "T"}},
      {"Kiro", "worker", false, false, {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "P"}},
      {"Kiro",
       "worker",
       false,
       true,
       {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "P", "--trust-all-tools"}},
      {"Kiro",
       "leader",
       false,
       true,
       {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "P", "--trust-all-tools"}},
      {"Kiro", "solo", false, false, {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "P"}},
      {"Kiro", "leader", true, false, {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "--model", "M", "P"}},
      {"Kiro",
       "solo",
       true,
       true,
       {"chat", "--v3", "--agent", "K", "--require-mcp-startup", "--model", "M", "P", "--trust-all-tools"}},
  };
  // One task for each provider, shared by its worker cases. Each worker is ended before the next
  // case, so the task can be launched again.
  std::map<std::string, std::string> tasks;
  for (const char* provider : {"Claude Code", "Codex", "Kiro"})
    tasks[provider] = *add_task(project.id, provider, "", "");
  std::string git = fs::canonical(repo.path() / ".git").string();
  // Both spellings are fixed for this test, so the expected proxy lists do not depend on the
  // machine's own environment.
  testing::ScopedEnv user_no_proxy("NO_PROXY", "corp.example");
  testing::ScopedEnv user_no_proxy_lower("no_proxy", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.role + (c.model ? " model" : "") + (c.yolo ? " yolo" : ""));
    // The setting belongs to the project and lasts from case to case, so it is set each time, to
    // false as well.
    ASSERT_TRUE(team_yolo(project.id, c.yolo).ok());
    LaunchInput in = input(c.provider, c.role, c.role == "worker" ? std::optional(tasks[c.provider]) : std::nullopt);
    // The spaces around the name must be gone in the agent's model and in the argument after
    // --model.
    if (c.model) in.model = " gpt-5.1 ";
    auto agent = prepare_agent_launch(in);
    ASSERT_TRUE(agent.ok()) << agent.error();
    EXPECT_EQ(agent->model, c.model ? "gpt-5.1" : "");
    // Copied while the agent is still registered, before the exit at the end of the loop.
    auto s = session_copy(agent->id);
    auto [argv, env] = run_prepared(agent->id);

    // The text is built from the first task whichever provider runs. For a worker the part before
    // " in an isolated" is then replaced below by a sentence with the provider's own task id. The
    // temporary board lives until the end of this statement, long enough for the pointer into it.
    std::string role_text = build_role_prompt(c.role, "demo", "", c.role == "worker" ? &board().tasks[0] : nullptr, "");
    std::map<std::string, std::string> values = {
        {"P", build_agent_prompt(c.role == "worker" ? "You are the worker for task " + tasks[c.provider] +
                                                          role_text.substr(role_text.find(" in an isolated"))
                                                    : role_text,
                                 "demo", project.path, agent->cwd)},
        {"J", (store::data_dir() / "agents" / agent->id / "mcp.json").string()},
        {"M", "gpt-5.1"},
        {"C", "mcp_servers.tarvix={url=\"http://127.0.0.1:47123/mcp/" + agent->id +
                  "\",bearer_token_env_var=\"MOVANE_MCP_TOKEN\",required=true,default_tools_approval_mode="
                  "\"approve\",enabled_tools=" +
                  tools_of(c.role) + "}"},
        {"K", "movane-" + agent->id},
        {"T", c.role == "worker" ? "projects={\"" + project.path + "\"={trust_level=\"trusted\"},\"" + agent->cwd +
                                       "\"={trust_level=\"trusted\"}}"
                                 : "projects={\"" + project.path + "\"={trust_level=\"trusted\"}}"},
        {"S", R"({"skipDangerousModePermissionPrompt":true})"},
        {"W", "sandbox_workspace_write.writable_roots=[\"" + git + "/worktrees/" +
                  fs::path(agent->cwd).filename().string() + "\",\"" + git + "/objects\",\"" + git + "/refs\",\"" +
                  git + "/logs\"]"},
    };
    std::vector<std::string> expected;
    // Only an argument equal to a key as a whole is replaced: "M" becomes "gpt-5.1", while
    // "--model" stays.
    for (const auto& a : c.argv) expected.push_back(values.count(a) ? values[a] : a);
    EXPECT_EQ(argv.get<std::vector<std::string>>(), expected);
    // Other processes on the machine can read a command line, so the token may not appear in any
    // argument. Codex is told the name of a variable and finds the token there.
    for (const auto& a : argv) EXPECT_EQ(a.get<std::string>().find(s.token), std::string::npos) << "token on argv";
    if (c.provider == "Codex")
      EXPECT_EQ(env["MOVANE_MCP_TOKEN"], s.token);
    else
      EXPECT_TRUE(env["MOVANE_MCP_TOKEN"].is_null());
    EXPECT_EQ(env["NO_PROXY"], "corp.example,127.0.0.1,localhost");
    EXPECT_EQ(env["no_proxy"], "corp.example,127.0.0.1,localhost");
    if (c.provider == "Kiro") {
      // The file's name is the one passed after --agent. It lies in the home folder and not in the
      // worktree, so it has to be removed when the agent ends, as checked after the exit.
      EXPECT_TRUE(fs::exists(fs::path(::getenv("HOME")) / ".kiro" / "agents" / ("movane-" + agent->id + ".json")));
    }
    handle_agent_exit(agent->id, 0);
    if (c.provider == "Kiro") {
      EXPECT_FALSE(fs::exists(fs::path(::getenv("HOME")) / ".kiro" / "agents" / ("movane-" + agent->id + ".json")));
    }
  }
}

TEST(AgentPrompt, SoloWithEmptyPromptAndLeaderWithoutGoal) {
  std::string solo = build_agent_prompt(build_role_prompt("solo", "demo", "g", nullptr, ""), "demo", "/p", "/p");
  // The role text of a solo agent with no prompt is empty, and the goal "g" is not mentioned, so
  // the result begins with the line break before the guidance.
  EXPECT_EQ(solo, std::string("\n") + index_tool_guidance() +
                      "\nSelected project: demo\nProject directory: /p\nYour working directory: /p\nWork only on this "
                      "project. Do not inspect sibling projects or use another project's directory. Workers use a "
                      "verified Git worktree belonging to this project.");
  // The comparison above takes the guidance from the same function and would pass with any text.
  // The fixed length makes a change of its wording show up here.
  EXPECT_EQ(std::string(index_tool_guidance()).size(), 409u);
  std::string leader = build_role_prompt("leader", "demo", "", nullptr, "extra");
  // An empty goal keeps its label, and the extra text follows on a line of its own.
  EXPECT_TRUE(leader.ends_with(". Goal: \nextra")) << leader;
  store::Task task;
  task.id = "T-4";
  // 32 is the length of the expected start, including the space after T-4.
  EXPECT_EQ(build_role_prompt("worker", "demo", "", &task, "go").substr(0, 32), "You are the worker for task T-4 ");
  EXPECT_TRUE(build_role_prompt("worker", "demo", "", &task, "go").ends_with("; do not merge or push. go"));
}

TEST(AgentCommand, TrustSettingIsOneInlineTableWithThePathsQuotedAsJson) {
  // The first and last cases name one folder as both project and working directory and expect one
  // entry; the middle case has two folders and expects the project first.
  struct Case {
    std::string project, cwd, setting;
  } cases[] = {
      // One folder once: a key given twice makes the whole value invalid TOML.
      {"/a \"b\"", "/a \"b\"", R"(projects={"/a \"b\""={trust_level="trusted"}})"},
      {"/p", "/w/1", R"(projects={"/p"={trust_level="trusted"},"/w/1"={trust_level="trusted"}})"},
      // A backslash is a name byte on Linux and stays one, escaped.
      {"/p\\q", "/p\\q", R"(projects={"/p\\q"={trust_level="trusted"}})"},
  };
  for (const auto& c : cases) {
    // The sandbox option and its value must both disappear, as the bypass flag takes their place.
    // The prompt stays first and the new flags follow it.
    std::vector<std::string> args = {"--sandbox", "read-only", "P"};
    add_yolo_args("Codex", args, c.project, c.cwd);
    EXPECT_EQ(args, (std::vector<std::string>{"P", "--dangerously-bypass-approvals-and-sandbox", "-c",
                                              "features.hooks=false", "-c", c.setting}));
  }
}

// Codex reads a -c value that is not valid TOML as a plain string, so every path must stay one
// basic string; Python's TOML reader checks each setting and gives the paths back.
TEST(AgentCommand, WritableRootsAreATomlArrayOfThePathsUnchanged) {
  // These cover an empty list, quotes and a backslash right before the closing quote, names
  // outside ASCII, and control characters. The character above U+FFFF matters because the
  // surrogate pair JSON would use for it is not valid in TOML.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"/a b/c", "/p\"q", "/r\\s\\"},
      {"/caf\u00e9/\u65e5\u672c", "/\U0001F600"},
      {"/tab\tnew\nline\x7f\x01"},
  };
  testing::TempDir dir;
  for (const auto& roots : cases) {
    std::string setting = writable_roots_setting(roots);
    EXPECT_TRUE(setting.starts_with("sandbox_workspace_write.writable_roots=[")) << setting;
    // Everything outside printable ASCII has to be escaped, so the setting is a single line with
    // no raw control bytes.
    for (unsigned char c : setting) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << setting;
    // Passed in a file, so that the shell's quoting cannot alter the setting before it is parsed.
    testing::write_file(dir / "setting.toml", setting);
    std::string parsed = sh(dir.path(),
                            "python3 -c 'import json, sys, tomllib; print(json.dumps(tomllib.load(open("
                            "\"setting.toml\", \"rb\"))[\"sandbox_workspace_write\"][\"writable_roots\"]))'");
    // Compared as JSON arrays, so the paths must come back in the same order and with the same
    // characters.
    EXPECT_EQ(json::parse(parsed), json(roots)) << setting;
  }
  // Ill-formed UTF-8 cannot stand in TOML at all.
  EXPECT_EQ(toml_string("/a\xff"), R"("/a\uFFFD")");
}

TEST(AgentEnvironment, LoopbackIsAddedToTheUsersNoProxyList) {
  // nullopt means the variable is unset, and an empty value gives the same result.
  struct Case {
    std::optional<std::string> upper, lower;
    std::string merged;
  } cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1,localhost"},
      {"", "", "127.0.0.1,localhost"},
      {"corp.example, .internal", std::nullopt, "corp.example,.internal,127.0.0.1,localhost"},
      // Either spelling alone would hide the other from a program that reads the first it finds.
      {"a.example", "b.example,a.example", "a.example,b.example,127.0.0.1,localhost"},
      {std::nullopt, "localhost,,127.0.0.1", "localhost,127.0.0.1"},
      {"*", std::nullopt, "*,127.0.0.1,localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_no_proxy(c.upper, c.lower), c.merged);
}

}  // namespace
}  // namespace movane::team
