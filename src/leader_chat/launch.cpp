/*
 * Takes a leader turn from a user's text to a running program with a supervising thread.
 * launch_leader_turn prepares an agent, claims its session to build the command line, marks it
 * running on the board, then calls start_leader_turn. That spawns the program, stores the user's
 * message, builds the prompt, registers the turn and hands pipes and session to run_leader_turn.
 * Each step has its own undoing: a program without a prompt is killed and reaped, and a failed
 * launch is reported as an agent exit.
 */
#include "leader_chat/launch.h"

#include <thread>

#include "leader_chat/chat_store.h"
#include "leader_chat/prompt.h"
#include "leader_chat/registry.h"
#include "leader_chat/supervisor.h"
#include "leader_chat/turn_args.h"
#include "models/agent_cli.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/store.h"
#include "team/agent_command.h"
#include "team/agent_exit.h"
#include "team/launch.h"
#include "team/board_access.h"
#include "team/registry.h"
#include "updates/update_state.h"

namespace movane::leader_chat {
namespace {

// Values copied out of the team session, so the launch can go on after the registry lock is
// released.
struct Prepared {
  TurnCommand command;
  std::string token;
  std::string project_id;
  std::string provider;
  std::string model;
};

// Under TeamRegistry: the prepared session becomes a started command line.
Result<Prepared> claim_prepared_session(const std::string& agent_id) {
  auto reg = team::lock_team_registry();
  auto* session = team::find_session(reg.map, agent_id);
  if (!session) return fail("Agent launch expired");
  // A session can be claimed once. The check and the setting of opened below happen under one
  // registry lock, so two claims cannot both succeed.
  if (session->opened) return fail("Agent already started");
  auto cli = TRY(models::find_agent_cli(session->agent.provider));
  auto port = TRY(team::require_team_endpoint_port());
  std::string url = team::endpoint_base_url(port, agent_id);
  std::string config = platform::valid_utf8(team::agent_mcp_config_path(agent_id).string());
  auto board = TRY(team::project_board(session->project_id));
  TurnArgsInput in{session->agent.provider, cli.args,           config, url, platform::valid_utf8(session->agent.cwd),
                   session->agent.model,    board.settings.yolo};
  Prepared p;
  p.command = {cli.program, leader_turn_args(in), session->agent.cwd, session->env};
  // Set after the program, port and board have been found, so a failure in those lookups does not
  // use up the session.
  session->opened = true;
  p.token = session->token;
  p.project_id = session->project_id;
  p.provider = session->agent.provider;
  p.model = session->agent.model;
  return p;
}

// Runs before the program is spawned. If the spawn then fails, launch_leader_turn reports the exit
// for the same agent.
Status mark_leader_running(const std::string& project_id, const std::string& agent_id) {
  return store::record_in_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    auto& board = store::board_entry_or_default(db.boards, project_id);
    for (auto& a : board.agents)
      if (a.id == agent_id) a.status = "running";
    store::push_board_event(board, "Leader is working in chat");
    return {};
  });
}

Status launch_prepared(const store::Project& project, const std::string& agent_id, const std::string& text) {
  auto prepared = TRY(claim_prepared_session(agent_id));
  TRY(mark_leader_running(prepared.project_id, agent_id));
  return start_leader_turn(project, prepared.provider, agent_id, prepared.command, prepared.token, prepared.model,
                           text);
}

// A program started but not handed to a supervisor: ended, and waited for.
void abandon(LeaderChatSession& session) {
  (void)kill_process_tree(session, true);
  // The flag and the wait share this lock, so the child is not waited for a second time once it
  // has been reaped.
  std::lock_guard lock(session.child_mu);
  if (!session.reaped) {
    (void)session.child.wait();
    session.reaped = true;
  }
}

}  // namespace

Status launch_leader_turn(const std::string& project_id, const std::string& text) {
  auto project = TRY(projects::find_project(project_id));
  auto board = TRY(team::project_board(project_id));
  team::LaunchInput input{
      project_id, board.settings.leader_provider, std::nullopt, "leader", std::nullopt, std::string("leader-chat"), ""};
  auto agent = TRY(team::prepare_agent_launch(input));
  auto started = launch_prepared(project, agent.id, text);
  // Covers a failure at any step after the agent was prepared. There is no exit code to give,
  // since the turn never reached its supervisor.
  if (!started.ok()) team::handle_agent_exit(agent.id, std::nullopt);
  return started;
}

Status start_leader_turn(const store::Project& project, const std::string& provider, const std::string& agent_id,
                         const TurnCommand& command, const std::string& token, const std::string& model,
                         const std::string& text) {
  // Taken before the spawn and held until this function returns; if it is refused, nothing has
  // been started yet.
  auto guard = TRY(updates::update_guard());
  platform::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.cwd = command.cwd;
  for (const auto& [name, value] : command.env) options.env.emplace_back(name, value);
  options.in = options.out = options.err = platform::Stdio::Pipe;
  auto child = platform::spawn_process(options);
  if (!child.ok()) return fail("Could not start " + provider + ": " + child.error());

  // The pipe ends are taken out before the child moves into the session, since the turn owns them
  // separately.
  platform::PipeEnd in = child->take_stdin(), out = child->take_stdout(), err = child->take_stderr();
  auto session = std::make_shared<LeaderChatSession>(agent_id, std::move(*child));

  // Stored after the spawn, so a program that does not start leaves no user message behind. If the
  // prompt fails later, the message stays in the chat.
  auto recorded = append_chat_message(project.id, provider, "user", std::string(platform::trim_white_space(text)));
  Result<std::string> prompt =
      recorded.ok() ? build_leader_prompt(project, text) : Result<std::string>(std::move(recorded).take_error());
  // The turn is not registered yet and has no supervisor, so nobody else would end this program.
  if (!prompt.ok()) {
    abandon(*session);
    return std::move(prompt).take_error();
  }
  // Registered before the thread starts, so a stop request can find the turn from its first
  // moment.
  insert_turn(project.id, session);
  LeaderTurn turn{provider, std::move(*prompt), project.id,     token,         project.path, model,
                  session,  std::move(in),      std::move(out), std::move(err)};
  // Nobody joins this thread. It receives the turn by move, with the pipes and a share of the
  // session, which therefore outlives this call.
  std::thread(run_leader_turn, std::move(turn)).detach();
  return {};
}

}  // namespace movane::leader_chat
