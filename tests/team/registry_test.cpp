/*
 * Puts agents on the stored board and in the in-memory session registry together, then ends,
 * binds, messages or clears them and reads the board back to see what was recorded. Tests share
 * one store and one registry within the process, so they keep apart by using their own project and
 * agent ids. A board's revision, compared before and after a call, tells whether the call counted
 * as a change. The registry is reached through a lock object that holds it until unlocked or
 * destroyed.
 */
#include "team/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "projects/projects.h"
#include "store/store.h"
#include "support/store_env.h"
#include "team/agent_exit.h"
#include "team/board_commands.h"
#include "team/resolve.h"

namespace movane::team {
namespace {

// Registered during static initialization, so the store is set up before the first test runs;
// GoogleTest owns and deletes the environment.
auto* const env = ::testing::AddGlobalTestEnvironment(new testing::StoreEnvironment);

// Counts how many resources are alive, to see profile files go with their sessions.
int live_resources = 0;
struct CountedResource : SessionResource {
  // Only this constructor counts up, so instances must be made in place, as launch does; a copy
  // would be counted down without having been counted up.
  CountedResource() { ++live_resources; }
  ~CountedResource() override { --live_resources; }
};

// The provider and role reappear in event texts, such as "Codex worker exited".
store::Agent make_agent(const std::string& id, const std::string& role, const std::optional<std::string>& task) {
  store::Agent a;
  a.id = id;
  a.provider = "Codex";
  a.role = role;
  a.status = "starting";
  a.task_id = task;
  a.cwd = "/w";
  return a;
}

// A project with one task in progress and its agent on the board and in the registry.
void launch(const std::string& project, const std::string& agent_id, const std::string& role,
            const std::string& task_status = "in_progress") {
  // A failed ASSERT returns from launch alone, which is why it must return void; no session is
  // then inserted.
  ASSERT_TRUE(
      store::update_store([&](store::Database& db) -> Status {
        // A second launch into the same project reuses its board, so a worker and a leader can
        // share one.
        if (!store::has_project(db, project)) db.projects.push_back({project, project, "/" + project});
        auto& b = store::board_entry_or_default(db.boards, project);
        // Ids follow the task count: the first launch gives T-1, the second T-2. The task goes in
        // before the agent, which takes its id from the back of the list, so tasks[i] and
        // agents[i] belong together.
        b.tasks.push_back({"T-" + std::to_string(b.tasks.size() + 1), "t", "", "", {}, task_status, "", "", agent_id});
        b.agents.push_back(make_agent(agent_id, role, b.tasks.back().id));
        return {};
      }).ok());
  auto session = std::make_unique<AgentSession>();
  session->project_id = project;
  session->agent = make_agent(agent_id, role, std::nullopt);
  session->token = new_agent_token();
  session->files = std::make_unique<CountedResource>();
  auto reg = lock_team_registry();
  insert_agent_session(reg.map, agent_id, std::move(session));
}

store::Board board_of(const std::string& project) {
  return store::read_store([&](const store::Database& db) { return db.boards.at(project); });
}

TEST(TeamRegistry, ExitIsRecordedOnce) {
  launch("p1", "a1", "worker");
  auto before = board_of("p1").revision;
  handle_agent_exit("a1", 7);
  // The second report must change nothing: code 7 stays, and the revision has risen by one, not
  // two.
  handle_agent_exit("a1", 9);
  auto b = board_of("p1");
  EXPECT_EQ(b.revision, before + 1);
  EXPECT_EQ(b.agents[0].status, "exited");
  EXPECT_EQ(b.agents[0].code, 7u);
  EXPECT_EQ(b.tasks[0].status, "blocked");
  EXPECT_EQ(b.tasks[0].progress, "Worker exited before reporting completion. Inspect its terminal.");
  EXPECT_EQ(b.events.back(), "Codex worker exited");
}

TEST(TeamRegistry, ExitLeavesTaskInReviewAlone) {
  launch("p2", "a2", "worker", "review");
  handle_agent_exit("a2", std::nullopt);
  auto b = board_of("p2");
  EXPECT_EQ(b.tasks[0].status, "review");
  EXPECT_FALSE(b.agents[0].code);
}

TEST(TeamRegistry, BindTurnsRunningWithoutRevision) {
  launch("p3", "a3", "worker");
  auto before = board_of("p3").revision;
  // The terminal id and status are stored, yet the revision stays; once the agent has exited, a
  // later bind is refused.
  ASSERT_TRUE(bind_agent_terminal("a3", "term-1").ok());
  auto b = board_of("p3");
  EXPECT_EQ(b.revision, before);
  EXPECT_EQ(b.agents[0].status, "running");
  EXPECT_EQ(b.agents[0].terminal_id, "term-1");
  handle_agent_exit("a3", 0);
  EXPECT_EQ(bind_agent_terminal("a3", "term-2").error(), "Agent launch expired");
}

// Measures the file on disk, not the database in memory. EXPECT is used because ASSERT cannot
// return from a function with a value; if stat fails the result is 0.
std::size_t workspace_file_size() {
  struct stat st {};
  EXPECT_EQ(::stat((store::data_dir() / "workspace.json").c_str(), &st), 0);
  return static_cast<std::size_t>(st.st_size);
}

// Another project's note grown until changes fill workspace.json as far as they may go; it goes
// when the test ends, so the other tests find room again.
class FilledWorkspace {
 public:
  // An empty note is saved first to measure everything but its content. Each 'x' then adds one
  // byte: with 5,000 bytes unfilled and a target of 1,000,000, the note gets 995,000. The larger
  // target is tried first, and the smaller only if that is refused.
  FilledWorkspace() {
    EXPECT_TRUE(fill("").ok());
    const std::size_t unfilled = workspace_file_size();
    // As far as a change goes: the bound itself, or below the room kept for records.
    for (std::size_t target : {store::kMaxWorkspaceBytes, store::growth_bound(store::kMaxWorkspaceBytes)}) {
      if (fill(std::string(target - unfilled, 'x')).ok()) break;
    }
  }
  ~FilledWorkspace() {
    EXPECT_TRUE(store::update_store([](store::Database& db) -> Status {
                  db.memories.erase("filler");
                  return {};
                }).ok());
  }

 private:
  // Replaces the whole "filler" entry, so repeated fills do not add up.
  static Status fill(std::string content) {
    return store::update_store([&](store::Database& db) -> Status {
      db.memories["filler"] = {{"k", std::move(content), 0, "you"}};
      return {};
    });
  }
};

// With the file as full as changes may make it, what only records what happened still saves: a
// terminal opening, a resolved request, both agents' ends; then the project can be removed, and
// picked again to make room on its board.
TEST(TeamRegistry, AtTheWorkspaceBoundEndsStatusesResolutionsAndRemovalStillSave) {
  testing::TempDir folder;
  auto picked = projects::project_pick(folder.path().string());
  ASSERT_TRUE(picked.ok() && *picked) << picked.error();
  const std::string project = (*picked)->id;
  launch(project, "fw", "worker");
  launch(project, "fl", "leader");
  // The request must be on the board before the file is filled, since adding it afterwards would
  // be growth.
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                db.boards[project].requests.push_back({"r1", "request_worker", "T-1", "go", "pending"});
                return {};
              }).ok());
  FilledWorkspace filled;
  const std::size_t full = workspace_file_size();
  // The file may end up to 63 bytes below the growth bound and still count as full.
  ASSERT_GT(full, store::growth_bound(store::kMaxWorkspaceBytes) - 64);
  auto refused = add_task(project, "one more", "brief", "scope");
  EXPECT_EQ(refused.error(),
            "Cannot save workspace: it is full (62 MiB, the rest kept for recording agents' ends). Clear a board's "
            "activity, reset a leader chat or delete memory notes to make room. Nothing was changed.");
  EXPECT_EQ(workspace_file_size(), full);

  EXPECT_TRUE(bind_agent_terminal("fw", "term-full").ok());
  EXPECT_TRUE(resolve_request(project, "r1", true, false).ok());
  handle_agent_exit("fw", 3);
  handle_agent_exit("fl", std::nullopt);
  auto b = board_of(project);
  EXPECT_EQ(b.agents[0].status, "exited");
  EXPECT_EQ(b.agents[0].code, 3u);
  EXPECT_EQ(b.agents[1].status, "exited");
  EXPECT_EQ(b.tasks[0].status, "blocked");
  EXPECT_EQ(b.requests[0].status, "approved");
  EXPECT_EQ(b.events.back(), "Codex leader exited");
  auto removed = projects::project_remove(project);
  EXPECT_TRUE(removed.ok()) << removed.error();

  // All of it is what the next start reads.
  EXPECT_LE(workspace_file_size(), store::kMaxWorkspaceBytes);
  auto saved = store::load_database(store::data_dir());
  ASSERT_TRUE(saved.ok()) << saved.error();
  // b was read before the removal, so equality shows that removing a project keeps its board
  // unchanged.
  EXPECT_EQ(saved->boards.at(project), b);
  ASSERT_FALSE(saved->removed_projects.empty());
  EXPECT_EQ(saved->removed_projects.back().id, project);

  auto again = projects::project_pick(folder.path().string());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)->id, project);
  EXPECT_TRUE(team_clear_activity(project).ok());
  EXPECT_TRUE(board_of(project).events.empty());
}

TEST(TeamRegistry, WorkerMessagesAndInboxLimit) {
  launch("p4", "w4", "worker");
  launch("p4", "l4", "leader");
  // The leader is in this project but is no worker; w5 below is a worker but in another project.
  // Both get the same error.
  EXPECT_EQ(team_message("p4", "l4", "hi").error(), "Worker is not running in this project");
  launch("p5", "w5", "worker");
  EXPECT_EQ(team_message("p4", "w5", "hi").error(), "Worker is not running in this project");
  // Fills the inbox to its limit of 100 with m0 to m99; the spaces around each text are trimmed
  // before it is stored.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(team_message("p4", "w4", "  m" + std::to_string(i) + " ").ok());
  auto before = board_of("p4").revision;
  EXPECT_EQ(team_message("p4", "w4", "one more").error(), "Worker inbox is full. Wait for it to read its messages.");
  EXPECT_EQ(board_of("p4").revision, before);
  auto reg = lock_team_registry();
  auto* s = find_session(reg.map, "w4");
  ASSERT_EQ(s->inbox.size(), 100u);
  EXPECT_EQ(s->inbox[0], "m0");
  // s is used only while the lock is held, so the lock is released after its last use.
  reg.guard.unlock();
  EXPECT_EQ(board_of("p4").events.back(), "You to w4: m99");
}

TEST(TeamRegistry, ClearDropsSessionsAndTheirFiles) {
  launch("p6", "a6", "worker");
  ASSERT_GT(live_resources, 0);
  auto status_before = board_of("p6").agents[0].status;
  clear_all_teams();
  // Zero also covers sessions that earlier tests left in the registry, while the board keeps the
  // agent's status.
  EXPECT_EQ(live_resources, 0);
  EXPECT_EQ(board_of("p6").agents[0].status, status_before);
  auto reg = lock_team_registry();
  EXPECT_TRUE(reg.map.empty());
}

TEST(TeamRegistry, StopWithoutSessionAnswersNull) { EXPECT_TRUE(team_stop("nobody").ok()); }

TEST(TeamRegistry, TokensAre32HexDigitsAndDiffer) {
  auto a = new_agent_token(), b = new_agent_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // The thirteenth digit is fixed, as in a version 4 UUID written without hyphens, so not all 32
  // digits vary.
  EXPECT_EQ(a[12], '4');
}

}  // namespace
}  // namespace movane::team
