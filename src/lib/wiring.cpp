/*
 * Fills the hook tables through which the team, terminal and update code call one another.
 * wire_subsystems installs the tool hooks, then the terminal hooks, the team's stop hooks and the
 * update's stop sequence. Opening an agent's terminal goes through claim_agent_session, which
 * hands out a session's launch details once.
 */
#include "lib/wiring.h"

#include <memory>

#include "leader_chat/registry.h"
#include "team/agent_exit.h"
#include "team/registry.h"
#include "team/tools_hooks.h"
#include "terminal/hooks.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

// The git runner, the task diff and the index queries arrive with their own code; until then
// the tools that need them say they are not available yet.
#if __has_include("team/git_runner.h")
#include "team/git_runner.h"
#define MOVANE_HAS_GIT_RUNNER 1
#endif
#if __has_include("team/task_diff.h")
#include "team/task_diff.h"
#define MOVANE_HAS_TASK_DIFF 1
#endif
#if __has_include("project_index/queries.h")
#include "project_index/queries.h"
#define MOVANE_HAS_PROJECT_INDEX 1
#endif

namespace movane::lib {
namespace {

// An unknown agent gets the default claim. reg lives until return, so its lock covers both the
// check of opened and the setting of it, and two callers cannot both claim one session.
terminal::AgentClaim claim_agent_session(const std::string& agent_id) {
  auto reg = team::lock_team_registry();
  auto* session = team::find_session(reg.map, agent_id);
  terminal::AgentClaim claim;
  if (!session) return claim;
  if (session->opened) {
    claim.state = terminal::AgentClaim::State::already_opened;
    return claim;
  }
  session->opened = true;
  claim.state = terminal::AgentClaim::State::claimed;
  claim.launch = {session->program, session->args, session->agent.cwd};
  return claim;
}

void wire_tool_hooks() {
  team::ToolHooks tools;
#ifdef MOVANE_HAS_GIT_RUNNER
  tools.run_git = [](const std::string& dir, const std::vector<std::string>& args) { return team::run_git(dir, args); };
#endif
#ifdef MOVANE_HAS_TASK_DIFF
  tools.diff_task_branch = team::diff_task_branch;
#endif
#ifdef MOVANE_HAS_PROJECT_INDEX
  tools.search_project = [](const std::string& cwd, const std::string& query, std::uint64_t limit) {
    return project_index::search_project(cwd, query, static_cast<std::size_t>(limit));
  };
  tools.get_symbol = project_index::get_symbol;
  tools.project_file_map = project_index::project_file_map;
  tools.read_project_file = project_index::read_project_file;
#endif
  team::set_tool_hooks(std::move(tools));
}

}  // namespace

void wire_subsystems() {
  wire_tool_hooks();
  terminal::TerminalHooks hooks;
  hooks.update_guard = []() -> Result<std::shared_ptr<void>> {
    // A failed guard is returned as the error. On success the guard moves into a shared_ptr to
    // void, which still destroys it as an UpdateGuard when the last copy goes, so the terminal
    // code need not know the type.
    auto guard = TRY(updates::update_guard());
    return std::shared_ptr<void>(std::make_shared<updates::UpdateGuard>(std::move(guard)));
  };
  hooks.claim_agent_session = claim_agent_session;
  hooks.bind_agent_terminal = team::bind_agent_terminal;
  hooks.handle_agent_exit = team::handle_agent_exit;
  terminal::set_terminal_hooks(std::move(hooks));

  team::set_stop_hooks({.stop_leader_turn = leader_chat::stop_turn_of_leader,
                        .close_terminal = [](const std::string& id) -> Status {
                          terminal::close_terminal(id);
                          return {};
                        }});
  // Leader turns stop first, then terminals, and the teams are cleared last. A turn that ends
  // after its session is gone is still marked as exited on the board by finish_board_agent.
  updates::set_install_stops([] {
    leader_chat::stop_all_leader_chats();
    terminal::close_all_terminals();
    team::clear_all_teams();
  });
}

}  // namespace movane::lib
