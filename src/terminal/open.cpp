/*
 * Opens a terminal: a claimed agent session, a login provider or a shell gives the command, then
 * the directory and the PTY are prepared, the process is spawned and registered, and its threads
 * start. Claiming changes the agent's state, so a failure in open_claimed is reported through
 * handle_agent_exit. After a successful open the agent is bound to the terminal's id.
 */
#include "terminal/open.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/compact.h"
#include "models/agent_cli.h"
#include "terminal/hooks.h"
#include "terminal/output.h"
#include "terminal/registry.h"
#include "updates/update_state.h"

namespace movane::terminal {
namespace {

constexpr size_t kMaxIdBytes = 100;

// The command a login or agent terminal runs instead of a shell, and where it starts.
struct Plan {
  // Empty for a plain terminal; open_claimed then builds the command from the picked shell.
  std::optional<platform::PtyCommand> prepared;
  std::string dir_text;
};

Result<Plan> choose_command(const TerminalOpenArgs& args, const TerminalHooks& hooks) {
  if (args.agent_id) {
    // A successful claim sets the session's opened flag, so a second open of the same agent gets
    // `already_opened`. The failures below come without a claim, and open_terminal returns them
    // without finishing the agent.
    AgentClaim claim = hooks.claim_agent_session(*args.agent_id);
    if (claim.state == AgentClaim::State::missing) return fail("Agent launch expired. Start it again.");
    if (claim.state == AgentClaim::State::already_opened) return fail("Agent already has a terminal");
    platform::PtyCommand command(claim.launch.program);
    for (const auto& arg : claim.launch.args) command.arg(arg);
    for (const auto& [name, value] : claim.launch.env) command.env_set(name, value);
    return Plan{std::move(command), claim.launch.cwd};
  }
  if (args.login_provider) {
    if (*args.login_provider != "Kiro") return fail("Unsupported login provider");
    platform::PtyCommand command = TRY(kiro_login_command());
    return Plan{std::move(command), args.cwd};
  }
  return Plan{std::nullopt, args.cwd};
}

Result<ShellOption> pick_shell(const std::string& wanted) {
  auto shells = terminal_shells();
  // "auto" takes the first shell in the list; with an empty list it fails like an unknown id.
  for (const auto& shell : shells)
    if (wanted == "auto" || shell.id == wanted) return shell;
  return fail("The selected shell is not installed. Choose another shell.");
}

struct Spawned {
  std::unique_ptr<platform::PtyProcess> process;
  uint64_t serial;
};

// The limit check, the spawn and the insert are one step under the lock, so opens cannot
// race past the limit.
Result<Spawned> spawn_and_register(const std::string& id, const ShellOption& shell, const platform::PtyCommand& command,
                                   platform::PtyPair& pty, std::unique_ptr<platform::PtyWriter> writer,
                                   std::shared_ptr<OutputFlow> flow) {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  // An id already in use is refused with the same text as a full registry, before any process is
  // started.
  if (registry->sessions.count(id) || registry->sessions.size() >= kMaxTerminals) return fail(kTerminalLimitText);
  auto process = platform::spawn_on_pty(*pty.slave, command);
  if (!process.ok()) return fail(cannot_start_message(shell.label, process.error()));
  // The child has its own slave end by now. Were this one kept open, a reader of the master might
  // not see the end of output when the program exits.
  pty.slave->release();
  TerminalSession session;
  session.master = std::move(pty.master);
  session.writer = std::make_shared<TerminalWriter>();
  session.writer->writer = std::move(writer);
  // Taken before the process is handed on, so the session can end a process it does not own.
  session.killer = (*process)->killer();
  session.flow = std::move(flow);
  // The number rises with each registration, so a later session under the same id can be told from
  // this one.
  session.serial = ++registry->last_serial;
  uint64_t serial = session.serial;
  registry->sessions.emplace(id, std::move(session));
  return Spawned{std::move(*process), serial};
}

// Everything after the agent's session was claimed; a failure here finishes the agent.
Result<OpenedTerminal> open_claimed(const TerminalOpenArgs& args, Plan plan) {
  // Checked after the claim, so an agent opened with a bad id is finished rather than left
  // claimed.
  if (args.id.empty() || args.id.size() > kMaxIdBytes) return fail("Invalid terminal ID");
  // Needed even with a prepared command: its label goes into the answer and the start error. An
  // agent or login open therefore also fails when the wanted shell is not installed.
  ShellOption shell = TRY(pick_shell(args.shell));
  std::string dir = TRY(terminal_working_dir(plan.dir_text));

  auto pty = platform::open_pty(clamp_terminal_size(args.cols, args.rows));
  if (!pty.ok()) return fail("Cannot open terminal: " + pty.error());
  // Both ends are taken now, because registering moves the master into the session.
  auto reader = TRY(pty->master->reader());
  auto writer = TRY(pty->master->take_writer());

  platform::PtyCommand command = plan.prepared ? std::move(*plan.prepared) : shell_command(shell);
  command.cwd(dir);
  command.env_set("TERM", "xterm-256color");
  command.env_set("COLORTERM", "truecolor");

  // Shared between the registered session and the terminal's threads.
  auto flow = std::make_shared<OutputFlow>();
  if (!args.output || !args.output->acknowledges()) flow->release();  // nobody would resume it
  Spawned spawned = TRY(spawn_and_register(args.id, shell, command, *pty, std::move(writer), flow));
  TerminalOutput output{args.id, spawned.serial, args.agent_id, args.output, terminal_registry()};
  // Started after the session is registered, so its entry and serial exist before any output is
  // handled.
  start_terminal_threads(std::move(reader), std::move(spawned.process), std::move(flow), std::move(output));
  return OpenedTerminal{args.id, shell.label, dir};
}

}  // namespace

// A size of 0 by 0 becomes 10 by 2, and 5000 columns become 1000.
platform::PtySize clamp_terminal_size(uint16_t cols, uint16_t rows) {
  return {std::clamp<uint16_t>(cols, 10, 1000), std::clamp<uint16_t>(rows, 2, 1000)};
}

std::string cannot_start_message(const std::string& shell_label, const std::string& error) {
  return "Cannot start " + shell_label + ": " + error;
}

Result<platform::PtyCommand> kiro_login_command() {
  std::string program = TRY(models::find_kiro_cli());
  platform::PtyCommand command(program);
  command.arg("login");
  return command;
}

Result<OpenedTerminal> open_terminal(const TerminalOpenArgs& args) {
  if (args.agent_id && args.login_provider) return fail("A login terminal cannot also start an agent.");
  auto update_guard = TRY(updates::update_guard());  // held until the open ends
  auto hooks = terminal_hooks();
  Plan plan = TRY(choose_command(args, *hooks));
  auto opened = open_claimed(args, std::move(plan));
  if (!opened.ok()) {
    // No exit code is passed, since the open gave no running terminal to take one from.
    if (args.agent_id) hooks->handle_agent_exit(*args.agent_id, std::nullopt);
    return opened;
  }
  if (args.agent_id) TRY(hooks->bind_agent_terminal(*args.agent_id, args.id));
  return opened;
}

std::string opened_terminal_json(const OpenedTerminal& opened) {
  // The ordered type keeps id, shell, cwd in this order; plain nlohmann::json would sort the keys.
  nlohmann::ordered_json value = {{"id", opened.id}, {"shell", opened.shell}, {"cwd", opened.cwd}};
  return json::compact_text(value);
}

}  // namespace movane::terminal
