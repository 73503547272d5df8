/*
 * Defines the commands the page can call, as one table of name, thread, argument specs and body.
 * Each body fetches its arguments by the keys its table entry lists, calls into a subsystem and
 * returns JSON text or an error. By the time a body runs, read_args has checked the arguments, so
 * the bodies test neither presence nor type. Most of the flow is therefore the same: fetch, call,
 * let TRY return a failure, then write the result as compact JSON.
 */
#include "app/commands.h"

#include "leader_chat/chat_commands.h"
#include "json/writer.h"
#include "memory/notes.h"
#include "project_index/index_state.h"
#include "project_index/lookups.h"
#include "projects/find_project.h"
#include "projects/projects.h"
#include "app_context/app_context.h"
#include "updates/update_state.h"
#include "store/records.h"
#include "team/agent_exit.h"
#include "team/board_access.h"
#include "team/board_commands.h"
#include "team/launch.h"
#include "team/resolve.h"
#include "team/task_diff.h"
#include "terminal/commands.h"
#include "codex/codex_usage.h"
#include "kiro/sign_in_status.h"
#include "kiro_usage/kiro_usage.h"
#include "models/agent_cli.h"
#include "models/model_discovery.h"
#include "claude/claude_usage.h"
#include "json/compact.h"

namespace movane::app {
namespace {

using T = ArgType;
using host::Host;

// Answers are JSON text, so success without a value has to be the four characters null; an empty
// string would not be valid JSON. An error passes through unchanged.
Result<std::string> null_answer(Status s) {
  if (!s) return std::move(s).take_error();
  return std::string("null");
}

Result<std::string> team_snapshot(const Args& a, const Host&) {
  // TRY returns a failure as the command's answer, so the line below writes only a board that was
  // actually obtained.
  auto board = TRY(team::project_board(a.string("projectId")));
  return store::board_to_compact(board);
}

Result<std::string> leader_chat_reset(const Args& a, const Host&) {
  return null_answer(leader_chat::leader_chat_reset(a.string("projectId")));
}

Result<std::string> leader_chat_send(const Args& a, const Host&) {
  return null_answer(leader_chat::send_leader_message(a.string("projectId"), a.string("text")));
}

Result<std::string> leader_chat_stop(const Args& a, const Host&) {
  return null_answer(leader_chat::leader_chat_stop(a.string("projectId")));
}

Result<std::string> leader_chat_snapshot(const Args& a, const Host&) {
  // The result is passed on as it is, with no writer step here. The since argument is nullopt when
  // the page leaves it out or sends null.
  return leader_chat::leader_chat_snapshot(a.string("projectId"), a.optional_string("since"));
}

Result<std::string> projects_list(const Args&, const Host&) {
  return projects::projects_to_compact(projects::projects_list());
}

// A project the sidebar opens has its index started; one it removes has its index forgotten.
void open_index(const store::Project& project) { (void)project_index::open_project_index(project.path); }

void forget_index(const store::Project& project) { project_index::forget_project_index(project.path); }

Result<std::string> project_pick(const Args&, const Host& host) {
  std::optional<std::string> folder;
  // The host's folder picker may be unset. In that case folder stays nullopt, and project_pick
  // decides what that means.
  if (host.pick_folder) folder = host.pick_folder("Open coding project");
  auto picked = TRY(projects::project_pick(folder));
  // This is neither an error nor a project: the page gets null and no index is started.
  if (!picked) return std::string("null");
  open_index(*picked);
  return store::project_to_compact(*picked);
}

Result<std::string> project_validate(const Args& a, const Host&) {
  auto project = TRY(projects::project_validate(a.string("projectId")));
  // Reached only for a project that passed validation. open_index discards its result, so a
  // failure to start the index does not fail this command.
  open_index(project);
  return store::project_to_compact(project);
}

Result<std::string> project_remove(const Args& a, const Host&) {
  // The removal runs first and hands back the project, whose path is needed to forget the index.
  // If it fails, TRY returns before the index is touched.
  forget_index(TRY(projects::project_remove(a.string("projectId"))));
  return std::string("null");
}

Result<std::string> project_memory(const Args& a, const Host&) {
  return memory::notes_to_compact(TRY(memory::project_notes(a.string("projectId"))));
}

Result<std::string> project_memory_save(const Args& a, const Host&) {
  // The last argument is fixed here, so the page cannot choose it. The answer is the note that
  // save_note returned, not the text the page sent.
  auto note = TRY(memory::save_note(a.string("projectId"), a.string("key"), a.string("content"), "you"));
  return memory::write_note_json(note);
}

Result<std::string> project_memory_delete(const Args& a, const Host&) {
  return null_answer(memory::delete_note(a.string("projectId"), a.string("key")));
}

Result<std::string> updates_info(const Args&, const Host&) {
  const auto& context = app_context::app_context();
  return updates::updates_info(context.version, context.identifier, nlohmann::json(context.updater.to_value()));
}

Result<std::string> updates_prepare_install(const Args&, const Host&) {
  return null_answer(updates::prepare_install());
}

Result<std::string> updates_cancel_install(const Args&, const Host&) {
  // The call yields no status to check, so this command answers null once it returns.
  updates::cancel_install();
  return std::string("null");
}

Result<std::string> team_settings(const Args& a, const Host&) {
  return null_answer(
      team::team_settings(a.string("projectId"), a.string("leaderProvider"), a.string("workerProvider")));
}

Result<std::string> team_models(const Args& a, const Host&) {
  return null_answer(team::team_models(a.string("projectId"), a.string("leaderModel"), a.string("workerModel")));
}

Result<std::string> team_goal(const Args& a, const Host&) {
  return null_answer(team::set_project_goal(a.string("projectId"), a.string("goal")));
}

Result<std::string> team_yolo(const Args& a, const Host&) {
  return null_answer(team::team_yolo(a.string("projectId"), a.boolean("enabled")));
}

Result<std::string> team_create_task(const Args& a, const Host&) {
  auto id = TRY(team::add_task(a.string("projectId"), a.string("title"), a.string("description"), a.string("scope")));
  // The id is plain text and needs quoting to become a JSON string: an id t1 goes out as "t1",
  // quotes included.
  return json::quoted(id);
}

Result<std::string> team_message(const Args& a, const Host&) {
  return null_answer(team::team_message(a.string("projectId"), a.string("agentId"), a.string("message")));
}

Result<std::string> team_clear_activity(const Args& a, const Host&) {
  return null_answer(team::team_clear_activity(a.string("projectId")));
}

Result<std::string> team_stop(const Args& a, const Host&) { return null_answer(team::team_stop(a.string("agentId"))); }

Result<std::string> team_prepare(const Args& a, const Host&) {
  // The record is the raw object that read_one already accepted. It is read again because Args
  // keeps the JSON and not the parsed input, and passing describe_value here too keeps the wording
  // of a refusal the same.
  auto input = TRY(team::read_launch_input(a.record("input"), describe_value));
  return store::agent_to_compact(TRY(team::prepare_launch_or_log(input)));
}

Result<std::string> team_diff(const Args& a, const Host&) {
  // A diff spans many lines; quoting it as one JSON string escapes the line breaks and quotes
  // inside it.
  return json::quoted(TRY(team::diff_task_branch(a.string("projectId"), a.string("taskId"))));
}

Result<std::string> project_changes(const Args& a, const Host&) {
  return team::project_changes_json(TRY(team::list_project_changes(a.string("projectId"))));
}

Result<std::string> team_resolve(const Args& a, const Host&) {
  // The page decides through approve, which may be false. The final false is what sets this call
  // apart from the one in team_auto_resolve.
  return null_answer(team::resolve_request(a.string("projectId"), a.string("requestId"), a.boolean("approve"), false));
}

Result<std::string> team_auto_resolve(const Args& a, const Host&) {
  // Approval is fixed to true, so this command cannot turn a request down, and the page sends no
  // approve argument.
  return null_answer(team::resolve_request(a.string("projectId"), a.string("requestId"), true, true));
}

Result<std::string> terminal_shells(const Args&, const Host&) { return terminal::terminal_shells_command(); }

Result<std::string> terminal_open(const Args& a, const Host&) {
  terminal::TerminalOpenArgs open;
  // Each required key read here must stand in the terminal_open entry of the table with a matching
  // type, since the getters abort otherwise. Renaming a key means changing both places.
  open.id = a.string("id");
  open.shell = a.string("shell");
  open.cwd = a.string("cwd");
  // The cast loses nothing because cols and rows are declared T::u16: read_args refuses 70000,
  // which would otherwise wrap to 4464. Zero does pass that check.
  open.cols = static_cast<std::uint16_t>(a.number("cols"));
  open.rows = static_cast<std::uint16_t>(a.number("rows"));
  open.output = a.channel("output");
  // An absent or null agentId or loginProvider arrives as nullopt, so the open arguments can tell
  // "not given" from an empty string.
  open.agent_id = a.optional_string("agentId");
  open.login_provider = a.optional_string("loginProvider");
  return terminal::terminal_open_command(open);
}

Result<std::string> terminal_write(const Args& a, const Host&) {
  return terminal::terminal_write_command(a.string("id"), a.string("data"));
}

Result<std::string> terminal_resize(const Args& a, const Host&) {
  // The same T::u16 limit on both sizes makes these casts exact.
  return terminal::terminal_resize_command(a.string("id"), static_cast<std::uint16_t>(a.number("cols")),
                                           static_cast<std::uint16_t>(a.number("rows")));
}

Result<std::string> terminal_close(const Args& a, const Host&) {
  return terminal::terminal_close_command(a.string("id"));
}

Result<std::string> terminal_reset(const Args&, const Host&) { return terminal::terminal_reset_command(); }

Result<std::string> terminal_ack(const Args& a, const Host&) {
  // The count is declared T::unsigned_int, so it keeps its full 64-bit range and a negative number
  // is refused before this runs.
  return terminal::terminal_ack_command(a.string("id"), a.number("bytes"));
}

Result<std::string> codex_usage(const Args& a, const Host&) {
  // A missing, null or false force all mean false; only an explicit true forces.
  return codex::codex_usage(a.optional_boolean("force").value_or(false));
}

Result<std::string> claude_usage(const Args& a, const Host&) {
  return claude::claude_usage(a.optional_boolean("force").value_or(false));
}

Result<std::string> agent_availability(const Args&, const Host&) { return models::agent_availability().dump(); }

Result<std::string> agent_models(const Args& a, const Host&) {
  auto options = TRY(models::agent_models(a.string("provider")));
  return json::compact_text(options);
}

Result<std::string> kiro_status(const Args&, const Host&) {
  auto status = TRY(kiro::kiro_status());
  return json::compact_text(status);
}

Result<std::string> kiro_usage(const Args& a, const Host&) {
  return kiro_usage::kiro_usage(a.optional_boolean("force").value_or(false));
}

Result<std::string> project_read_source(const Args& a, const Host&) {
  // The page names a project by id and the folder comes from the project found for it, so a failed
  // lookup ends the command before any source is read.
  auto project = TRY(projects::find_project(a.string("projectId")));
  auto excerpt = TRY(project_index::project_read_source(project.path, a.string("path"), a.number("startLine")));
  return json::compact_text(excerpt);
}

Result<std::string> project_index_status(const Args& a, const Host&) {
  auto project = TRY(projects::find_project(a.string("projectId")));
  // Without an explicit true for rebuild this only asks for the status.
  auto status = TRY(project_index::project_index_status(project.path, a.optional_boolean("rebuild").value_or(false)));
  return json::compact_text(status);
}

}  // namespace

// The table is built on the first call and then kept, which dispatch_command relies on when it
// holds a pointer to an entry during asynchronous work. Names are searched from front to back, so
// a second entry with the same name would not be reached.
const std::vector<Command>& command_table() {
  // Specs are listed in the order they are checked: terminal_open sent with neither id nor shell
  // reports id. A main-thread body runs before dispatch_command returns and holds up that thread
  // meanwhile, while an async one goes through run_blocking. The optional fifth field, set for
  // updates_prepare_install, is the failure text handed to run_blocking.
  static const std::vector<Command> table = {
      {"projects_list", Runs::main_thread, {}, projects_list},
      {"project_pick", Runs::async, {}, project_pick},
      {"project_validate", Runs::main_thread, {{"projectId", T::string}}, project_validate},
      {"project_remove", Runs::main_thread, {{"projectId", T::string}}, project_remove},
      {"project_memory", Runs::main_thread, {{"projectId", T::string}}, project_memory},
      {"project_memory_save",
       Runs::main_thread,
       {{"projectId", T::string}, {"key", T::string}, {"content", T::string}},
       project_memory_save},
      {"project_memory_delete",
       Runs::main_thread,
       {{"projectId", T::string}, {"key", T::string}},
       project_memory_delete},
      {"updates_info", Runs::main_thread, {}, updates_info},
      {"updates_prepare_install", Runs::async, {}, updates_prepare_install, "Could not prepare the update."},
      {"updates_cancel_install", Runs::main_thread, {}, updates_cancel_install},
      {"agent_availability", Runs::main_thread, {}, agent_availability},
      {"agent_models", Runs::async, {{"provider", T::string}}, agent_models},
      {"kiro_status", Runs::async, {}, kiro_status},
      {"kiro_usage", Runs::async, {{"force", T::optional_boolean}}, kiro_usage},
      {"codex_usage", Runs::async, {{"force", T::optional_boolean}}, codex_usage},
      {"claude_usage", Runs::async, {{"force", T::optional_boolean}}, claude_usage},
      {"terminal_shells", Runs::main_thread, {}, terminal_shells},
      {"terminal_open",
       Runs::async,
       {{"id", T::string},
        {"shell", T::string},
        {"cwd", T::string},
        {"cols", T::u16},
        {"rows", T::u16},
        {"output", T::channel},
        {"agentId", T::optional_string},
        {"loginProvider", T::optional_string}},
       terminal_open},
      {"terminal_write", Runs::async, {{"id", T::string}, {"data", T::string}}, terminal_write},
      {"terminal_resize", Runs::async, {{"id", T::string}, {"cols", T::u16}, {"rows", T::u16}}, terminal_resize},
      {"terminal_close", Runs::async, {{"id", T::string}}, terminal_close},
      {"terminal_reset", Runs::async, {}, terminal_reset},
      // Answered on the main thread: it only counts, and a hop to the pool would delay the resume.
      {"terminal_ack", Runs::main_thread, {{"id", T::string}, {"bytes", T::unsigned_int}}, terminal_ack},
      {"team_snapshot", Runs::main_thread, {{"projectId", T::string}}, team_snapshot},
      {"team_settings",
       Runs::main_thread,
       {{"projectId", T::string}, {"leaderProvider", T::string}, {"workerProvider", T::string}},
       team_settings},
      {"team_models",
       Runs::main_thread,
       {{"projectId", T::string}, {"leaderModel", T::string}, {"workerModel", T::string}},
       team_models},
      {"team_goal", Runs::main_thread, {{"projectId", T::string}, {"goal", T::string}}, team_goal},
      {"team_yolo", Runs::main_thread, {{"projectId", T::string}, {"enabled", T::boolean}}, team_yolo},
      {"team_create_task",
       Runs::main_thread,
       {{"projectId", T::string}, {"title", T::string}, {"description", T::string}, {"scope", T::string}},
       team_create_task},
      {"team_message",
       Runs::main_thread,
       {{"projectId", T::string}, {"agentId", T::string}, {"message", T::string}},
       team_message},
      {"team_clear_activity", Runs::main_thread, {{"projectId", T::string}}, team_clear_activity},
      {"team_prepare", Runs::async, {{"input", T::launch_input}}, team_prepare},
      {"team_stop", Runs::async, {{"agentId", T::string}}, team_stop},
      {"team_diff", Runs::async, {{"projectId", T::string}, {"taskId", T::string}}, team_diff},
      {"project_changes", Runs::async, {{"projectId", T::string}}, project_changes},
      {"team_resolve",
       Runs::async,
       {{"projectId", T::string}, {"requestId", T::string}, {"approve", T::boolean}},
       team_resolve},
      {"team_auto_resolve", Runs::async, {{"projectId", T::string}, {"requestId", T::string}}, team_auto_resolve},
      {"project_read_source",
       Runs::async,
       {{"projectId", T::string}, {"path", T::string}, {"startLine", T::unsigned_int}},
       project_read_source},
      {"project_index_status",
       Runs::async,
       {{"projectId", T::string}, {"rebuild", T::optional_boolean}},
       project_index_status},
      {"leader_chat_send", Runs::async, {{"projectId", T::string}, {"text", T::string}}, leader_chat_send},
      {"leader_chat_stop", Runs::async, {{"projectId", T::string}}, leader_chat_stop},
      // Waits for leader_chat_lock while a send launches a turn: never on the main thread.
      {"leader_chat_reset", Runs::async, {{"projectId", T::string}}, leader_chat_reset},
      // A long conversation is megabytes of JSON: written off the main thread.
      {"leader_chat_snapshot",
       Runs::async,
       {{"projectId", T::string}, {"since", T::optional_string}},
       leader_chat_snapshot},
  };
  return table;
}

}  // namespace movane::app
