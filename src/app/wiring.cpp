/*
 * Installs the callbacks through which the terminal, team and updates code reach functions they do
 * not name themselves. Opening an agent's terminal goes through a claim that hands out the
 * session's launch data once.
 */
#include "app/wiring.h"

#include <memory>

#include "leader_chat/registry.h"
#include "project_index/index_state.h"
#include "team/agent_exit.h"
#include "team/registry.h"
#include "terminal/hooks.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

namespace movane::app {
namespace {

// The registry lock is held by reg until return, so the test of opened and its setting form one
// step and two callers cannot both claim a session. An unknown id gets the claim as
// default-constructed.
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
  claim.launch = {session->program, session->args, session->agent.cwd, session->env};
  return claim;
}

}  // namespace

void wire_index(const std::filesystem::path& data_dir) { project_index::set_index_data_dir(data_dir); }

// Only the calls that point up the layers are wired here; every other call is a direct one.
void wire_subsystems() {
  terminal::TerminalHooks hooks;
  hooks.claim_agent_session = claim_agent_session;
  hooks.bind_agent_terminal = team::bind_agent_terminal;
  hooks.handle_agent_exit = team::handle_agent_exit;
  terminal::set_terminal_hooks(std::move(hooks));

  team::set_stop_hooks({.stop_leader_turn = leader_chat::stop_turn_of_leader});
  // Runs the stops in this order: leader chats, terminals, team sessions.
  updates::set_install_stops([] {
    leader_chat::stop_all_leader_chats();
    terminal::close_all_terminals();
    team::clear_all_teams();
  });
}

}  // namespace movane::app
