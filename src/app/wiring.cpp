#include "app/wiring.h"

#include <memory>

#include "leader_chat/hooks.h"
#include "leader_chat/index_access.h"
#include "leader_chat/registry.h"
#include "app/args.h"
#include "models/agent_cli.h"
#include "project_index/index_state.h"
#include "project_index/search.h"
#include "team/agent_exit.h"
#include "team/launch.h"
#include "team/launch_input.h"
#include "team/registry.h"
#include "terminal/hooks.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

namespace movane::app {
namespace {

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

void wire_index(const std::filesystem::path& data_dir) {
  project_index::set_index_data_dir(data_dir);
  team::set_cwd_index_opener([](const std::string& folder) { (void)project_index::open_project_index(folder); });
}

void wire_subsystems() {
  // Launch requests are refused before team_prepare runs.
  set_launch_input_reader([](const nlohmann::ordered_json& value) -> Status {
    TRY(team::read_launch_input(value, describe_value));
    return {};
  });
  terminal::TerminalHooks hooks;
  hooks.update_guard = []() -> Result<std::shared_ptr<void>> {
    auto guard = TRY(updates::update_guard());
    return std::shared_ptr<void>(std::make_shared<updates::UpdateGuard>(std::move(guard)));
  };
  hooks.find_kiro_cli = models::find_kiro_cli;
  hooks.claim_agent_session = claim_agent_session;
  hooks.bind_agent_terminal = team::bind_agent_terminal;
  hooks.handle_agent_exit = team::handle_agent_exit;
  terminal::set_terminal_hooks(std::move(hooks));

  leader_chat::ChatHooks chat;
  chat.with_reconciled_index = leader_chat::with_reconciled_project_index;
  chat.search_project = project_index::search_project;
  chat.prepare_agent_launch = [](const leader_chat::LeaderLaunchInput& in) {
    return team::prepare_agent_launch(
        {in.project_id, in.provider, in.model, in.role, in.task_id, in.session_id, in.prompt});
  };
  leader_chat::set_chat_hooks(std::move(chat));

  team::set_stop_hooks(
      {.stop_leader_turn = leader_chat::stop_turn_of_leader, .close_terminal = [](const std::string& id) -> Status {
         terminal::close_terminal(id);
         return {};
       }});
  updates::set_install_stops([] {
    leader_chat::stop_all_leader_chats();
    terminal::close_all_terminals();
    team::clear_all_teams();
  });
}

}  // namespace movane::app
