/*
 * Ends agent sessions and brings the board in line with that. handle_agent_exit takes the session
 * out of the team registry, records the exit in the store, then lets go of the folder's index if
 * nothing else uses it; team_stop closes the terminal first and goes the same way. The registry
 * lock is released before the store is used.
 */
#include "team/agent_exit.h"
#include "platform/leaked.h"

#include <vector>

#include "project_index/index_state.h"
#include "projects/project_folder.h"
#include "store/store.h"
#include "team/registry.h"
#include "terminal/registry.h"

namespace movane::team {
namespace {

StopHooks& hooks() {
  static StopHooks& h = platform::leaked<StopHooks>();
  return h;
}

bool is_project_folder(const std::string& folder) {
  const auto paths = store::read_store([](const store::Database& db) {
    std::vector<std::string> out;
    for (const auto& p : db.projects) out.push_back(p.path);
    return out;
  });
  // When the folder itself cannot be resolved, only an exact match with a stored path counts;
  // otherwise two spellings of one folder are matched by their resolved form.
  const auto canonical = projects::resolve_project_folder(folder);
  for (const auto& path : paths) {
    if (path == folder) return true;
    if (!canonical.ok()) continue;
    const auto other = projects::resolve_project_folder(path);
    if (other.ok() && *other == *canonical) return true;
  }
  return false;
}

// A folder no live agent and no project works in keeps no open index: its watches and its
// periodic passes stop, and the next use opens it again.
void release_unused_index(const std::string& folder) {
  {
    // The exiting session must already be out of the map, or its own cwd would match here and the
    // index would stay open.
    auto reg = lock_team_registry();
    for (const auto& [id, s] : reg.map)
      if (s && s->agent.cwd == folder) return;
  }
  if (is_project_folder(folder)) return;
  project_index::forget_project_index(folder);
}

}  // namespace

void set_stop_hooks(StopHooks h) { hooks() = std::move(h); }

void handle_agent_exit(const std::string& agent_id, std::optional<std::uint32_t> code) {
  std::unique_ptr<AgentSession> session;
  {
    auto reg = lock_team_registry();
    auto it = reg.map.find(agent_id);
    if (it == reg.map.end()) return;
    // Moving the session out under the lock lets one caller alone handle an exit: a second call
    // for the same id finds no entry and returns. The local pointer keeps the session usable after
    // the lock is gone.
    session = std::move(it->second);
    reg.map.erase(it);
  }
  (void)store::record_in_store([&](store::Database& db) -> Status {
    // Checked before the board is fetched, which would otherwise insert a default board for a
    // removed project. Failing here makes the store drop the copy without saving it.
    if (!store::has_project(db, session->project_id)) return fail("gone");
    auto& board = store::board_entry_or_default(db.boards, session->project_id);
    for (auto& a : board.agents) {
      if (a.id == agent_id) {
        a.status = "exited";
        a.code = code;
        break;
      }
    }
    for (auto& t : board.tasks) {
      // Only a task still in progress becomes blocked; one in any other status keeps it.
      if (t.agent_id && *t.agent_id == agent_id && t.status == "in_progress") {
        t.status = "blocked";
        t.progress = "Worker exited before reporting completion. Inspect its terminal.";
        break;
      }
    }
    store::push_board_event(board, session->agent.provider + " " + session->agent.role + " exited");
    return {};
  });
  release_unused_index(session->agent.cwd);
  // The session (and its profile file) goes last.
}

Status team_stop(const std::string& agent_id) {
  if (hooks().stop_leader_turn) {
    // A value from the hook is the final answer, and the terminal and session are then left alone
    // here.
    if (auto stopped = hooks().stop_leader_turn(agent_id)) return *stopped;
  }
  std::optional<std::string> terminal_id;
  {
    auto reg = lock_team_registry();
    // The id is copied out so that the terminal is closed, and handle_agent_exit takes the
    // registry, after this lock is released.
    if (auto* s = find_session(reg.map, agent_id)) terminal_id = s->agent.terminal_id;
  }
  if (terminal_id) terminal::close_terminal(*terminal_id);
  handle_agent_exit(agent_id, std::nullopt);
  return {};
}

void clear_all_teams() {
  TeamMap dropped;
  auto reg = lock_team_registry();
  dropped.swap(reg.map);
  // Sessions are dropped (profile files deleted) while the registry is still held.
  dropped.clear();
}

}  // namespace movane::team
