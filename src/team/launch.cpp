/*
 * Prepares an agent to run without starting it: checks the request, finds its working folder,
 * writes its configuration, builds its command line and records it on the board and in the team
 * registry. Launches go through one at a time, under an update guard and a process-wide lock.
 * Inside them, the checks that need nothing on disk come first, then the worktree and files, then
 * the board entry, and last the session that owns the files. A failure before that last step
 * removes the configuration files through their owner.
 */
#include "team/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <optional>

#include "kiro/agent_profile.h"
#include "models/agent_cli.h"
#include "models/model_id.h"
#include "platform/random.h"
#include "project_index/index_state.h"
#include "projects/find_project.h"
#include "projects/project_folder.h"
#include "projects/projects.h"
#include "store/budget.h"
#include "store/store.h"
#include "team/agent_command.h"
#include "team/agent_env.h"
#include "team/board_access.h"
#include "team/registry.h"
#include "team/worktrees.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;

// Measured in bytes on the caller's prompt alone, before the role text and project details are
// added around it.
constexpr std::size_t kMaxPromptBytes = 12000;

// Serialises launches from the duplicate check to the board entry. Without it, two requests for
// one task could both find no running agent and both go on to register one.
std::mutex& launch_lock() {
  static std::mutex m;
  return m;
}

// What a launch leaves on disk, removed when its session goes: the mcp.json (it carries the
// agent's token) with its folder, and the Kiro profile.
class LaunchFiles : public SessionResource {
 public:
  explicit LaunchFiles(fs::path mcp_config) : mcp_config_(std::move(mcp_config)) {}
  // The file goes before its folder, since rmdir removes only an empty one. Errors are ignored, so
  // a file that was never written does no harm.
  ~LaunchFiles() override {
    ::unlink(mcp_config_.c_str());
    ::rmdir(mcp_config_.parent_path().c_str());  // only once nothing else is in it
  }
  void keep(kiro::KiroProfileFile profile) { kiro_profile_.emplace(std::move(profile)); }

 private:
  fs::path mcp_config_;
  std::optional<kiro::KiroProfileFile> kiro_profile_;
};

// The folder is made for the agent alone: its mcp.json holds the token.
Status make_private_dir(const fs::path& dir) {
  // The parent is handled first, so the folder shared by all agents is closed to other users as
  // well. The explicit chmod also covers folders that already existed and does not depend on the
  // umask.
  for (const fs::path& d : {dir.parent_path(), dir}) {
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) return fail(ec.message());
    if (::chmod(d.c_str(), 0700) != 0) return fail(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

bool is_role(const std::string& role) { return role == "solo" || role == "leader" || role == "worker"; }

struct WorkerPlace {
  std::string cwd;
  std::optional<std::string> branch;
  project_index::IndexSeed index_seed;  // for a new worktree: the project's index, copied before its checkout
};

// Gives a worker the folder of an earlier worker on the same task where one can be reused, so it
// continues on that branch, and otherwise creates a worktree. The index seed is filled only for a
// new worktree; a reused one returns it empty.
Result<WorkerPlace> prepare_worker_place(const store::Project& project, const store::Board& board,
                                         const store::Task* task, const std::string& agent_id) {
  if (!task) return fail("Choose a task before starting a worker");
  if (task->status == "done" || task->status == "cancelled") return fail("This task is already finished.");
  if (has_unfinished_dependency(*task, board.tasks)) return fail("Finish this task's dependencies first.");
  WorkerPlace place;
  if (auto earlier = find_reusable_worker(board.agents, task->id)) {
    place.cwd = earlier->cwd;
    place.branch = earlier->branch;
  } else {
    project_index::IndexSeed seed;
    auto made =
        TRY(create_worker_worktree(project, agent_id, [&] { seed = project_index::take_index_seed(project.path); }));
    place = {made.folder, made.branch, std::move(seed)};
  }
  // Runs for both cases, as a reused path comes from the board's records and not from a worktree
  // just made.
  TRY(validate_worker_worktree(project, place.cwd));
  return place;
}

// Everything after the locks are taken. `in_terminal`: the agent runs in a terminal the page
// opens next, so a launch that terminal would refuse is refused before it makes anything.
Result<store::Agent> prepare_locked(const LaunchInput& in, bool in_terminal) {
  store::Project project = TRY(projects::find_project(in.project_id));
  // Called only for its check: a folder that cannot be resolved ends the launch here, and the
  // result is not used.
  TRY(projects::resolve_project_folder(project.path));
  if (!is_role(in.role)) return fail("Invalid agent role");
  if (in.prompt.size() > kMaxPromptBytes)
    return fail(
        "The session context is too long for a command-line launch. Shorten its tasks or start a new session "
        "(maximum 12000 bytes).");
  models::AgentCli cli = TRY(models::find_agent_cli(in.provider));
  store::Board board = TRY(project_board(project.id));
  // What counts is whether a model was given, not whether it is empty: an explicit empty string is
  // not replaced by the board's default.
  std::string model = TRY(
      models::validate_model_id(in.model ? *in.model : default_model_for_role(in.provider, in.role, board.settings)));
  if (find_duplicate_run(board.agents, in.role, in.task_id, in.session_id))
    return fail("This agent is already running. Open its terminal or stop it first.");
  if (in_terminal && !terminal::terminal_room_left()) return fail(terminal::kTerminalLimitText);

  store::Agent agent;
  // The id is made this early because the worktree, the configuration folder and the endpoint
  // address are all derived from it.
  agent.id = platform::new_uuid_v4();
  agent.cwd = project.path;
  // Points into the local board copy, which must stay unchanged until the role prompt has been
  // built.
  const store::Task* task = in.task_id ? find_task_by_id(board.tasks, *in.task_id) : nullptr;
  project_index::IndexSeed index_seed;
  if (in.role == "worker") {
    WorkerPlace place = TRY(prepare_worker_place(project, board, task, agent.id));
    agent.cwd = place.cwd;
    agent.branch = place.branch;
    index_seed = std::move(place.index_seed);
  }

  // One token serves the URL in mcp.json, the agent's environment and the session record, which
  // must all carry the same value. The base URL passed for the arguments is built without it.
  std::string token = new_agent_token();
  std::uint16_t port = TRY(require_team_endpoint_port());
  std::string url = endpoint_url(port, agent.id, token);
  fs::path config_dir = agent_config_dir(agent.id);
  TRY(make_private_dir(config_dir));
  std::string mcp_path = agent_mcp_config_path(agent.id).string();
  // Created before the file is written, so every early return from here on removes the file and
  // its folder.
  auto files = std::make_unique<LaunchFiles>(mcp_path);
  TRY(write_mcp_config(mcp_path, url));
  std::string role_text = build_role_prompt(in.role, project.name, board.goal, task, in.prompt);
  // The agent's index tools find it open; a worktree's index starts from the project's.
  if (!index_seed.empty())
    (void)project_index::open_project_index_from(agent.cwd, std::move(index_seed));
  else
    (void)project_index::open_project_index_from(agent.cwd, project.path);
  std::string prompt = build_agent_prompt(role_text, project.name, project.path, agent.cwd);
  // A sandboxed Codex may write only its working folder; a worker's commit also writes git
  // folders outside its worktree.
  std::vector<std::string> writable_roots;
  if (in.provider == "Codex" && in.role == "worker" && !board.settings.yolo)
    writable_roots = TRY(worker_git_write_roots(project.path, agent.cwd));
  auto args = provider_agent_args(in.provider, cli.args, agent.id, endpoint_base_url(port, agent.id), prompt, mcp_path,
                                  in.role, writable_roots);
  add_model_arg(in.provider, args, model);
  if (in.provider == "Kiro") files->keep(TRY(kiro::write_kiro_agent_profile(agent.id, url, in.role)));
  if (board.settings.yolo) add_yolo_args(in.provider, args, project.path, agent.cwd);

  agent.provider = in.provider;
  agent.model = model;
  agent.role = in.role;
  agent.status = "starting";
  agent.task_id = in.task_id;
  agent.session_id = in.session_id;
  // The board entry comes before the session: if the board refuses the agent, no session is left
  // in the registry for an agent the board does not know.
  TRY(register_launched_agent(project.id, agent));

  auto session = std::make_unique<AgentSession>();
  session->project_id = project.id;
  session->agent = agent;
  session->token = token;
  session->program = cli.program;
  session->args = std::move(args);
  session->files = std::move(files);
  session->env = agent_environment(in.provider, token);
  {
    auto reg = lock_team_registry();
    auto replaced = insert_agent_session(reg.map, agent.id, std::move(session));
    replaced.reset();  // its files go while the registry is held
  }
  return agent;
}

}  // namespace

fs::path agent_config_dir(const std::string& agent_id) { return store::data_dir() / "agents" / agent_id; }
fs::path agent_mcp_config_path(const std::string& agent_id) { return agent_config_dir(agent_id) / "mcp.json"; }

// The board's model applies only when the provider matches the one set for that role. With Codex
// as the leader provider, a Claude Code leader gets an empty string, and so does a solo agent
// whatever its provider.
std::string default_model_for_role(const std::string& provider, const std::string& role,
                                   const store::TeamSettings& settings) {
  if (role == "leader" && provider == settings.leader_provider) return settings.leader_model;
  if (role == "worker" && provider == settings.worker_provider) return settings.worker_model;
  return "";
}

// Ended agents never count. A solo run clashes on its session id, so one without an id is never a
// duplicate; a leader clashes with any live leader on the board; a worker clashes on its task.
bool find_duplicate_run(const std::vector<store::Agent>& agents, const std::string& role,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& session_id) {
  for (const auto& a : agents) {
    if (!store::is_live_agent_status(a.status)) continue;
    if (role == "solo" && session_id && a.session_id && *a.session_id == *session_id) return true;
    if (role == "leader" && a.role == "leader") return true;
    if (role == "worker" && a.task_id == task_id) return true;
  }
  return false;
}

// The pointer refers to an element of the caller's vector and is valid only while that vector is
// not changed.
const store::Task* find_task_by_id(const std::vector<store::Task>& tasks, const std::string& id) {
  for (const auto& t : tasks)
    if (t.id == id) return &t;
  return nullptr;
}

// Only "done" satisfies a dependency: with T-1 done and T-2 cancelled the task still waits, as it
// does for an id that is no longer on the board.
bool has_unfinished_dependency(const store::Task& task, const std::vector<store::Task>& tasks) {
  for (const auto& dep : task.depends_on) {
    const store::Task* found = find_task_by_id(tasks, dep);
    if (!found || found->status != "done") return true;
  }
  return false;
}

// Assigns the task and adds the agent in one store update. The project is looked up again because
// this is a separate access from the one that opened the launch.
Status register_launched_agent(const std::string& project_id, const store::Agent& agent) {
  return store::update_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    auto& board = store::board_entry_or_default(db.boards, project_id);
    const store::Board before = board;
    if (agent.task_id) {
      for (auto& t : board.tasks) {
        if (t.id != *agent.task_id) continue;
        // A leader or solo agent naming a finished task must not reopen it.
        if (t.status != "done" && t.status != "cancelled") {
          t.agent_id = agent.id;
          t.status = "in_progress";
        }
        break;
      }
    }
    // Ended leader chat entries go before the new one is added, so repeated launches under this
    // session id do not pile up. Live ones stay.
    if (agent.session_id && *agent.session_id == "leader-chat") {
      std::erase_if(board.agents, [](const store::Agent& a) {
        return a.session_id && *a.session_id == "leader-chat" && !store::is_live_agent_status(a.status);
      });
    }
    board.agents.push_back(agent);
    store::push_board_event(board, agent.provider + " " + agent.role + " prepared");
    // Launches are the user's (a command, or a chat turn the user started).
    return store::check_board_room(before, board, store::BoardWriter::user);
  });
}

namespace {
// The guard is taken first and released last, so it covers the whole launch, including any wait
// for the lock. If it is refused, nothing has been made yet.
Result<store::Agent> prepare_guarded(const LaunchInput& input, bool in_terminal) {
  auto guard = TRY(updates::update_guard());
  std::lock_guard launching(launch_lock());
  return prepare_locked(input, in_terminal);
}
}  // namespace

Result<store::Agent> prepare_agent_launch(const LaunchInput& input) { return prepare_guarded(input, false); }

// Leaves a failed launch as an event on the board as well as returning its error. The outcome of
// that extra write is ignored, so the caller gets the launch's own error.
Result<store::Agent> prepare_launch_or_log(const LaunchInput& input) {
  auto prepared = prepare_guarded(input, true);
  if (prepared.ok()) return prepared;
  (void)store::update_store([&](store::Database& db) -> Status {
    // Without this test the next line would create a board for a project that is not listed.
    if (!store::has_project(db, input.project_id)) return fail("gone");
    auto& board = store::board_entry_or_default(db.boards, input.project_id);
    store::push_board_event(board, input.role + " launch failed: " + prepared.error());
    return {};
  });
  return prepared;
}

}  // namespace movane::team
