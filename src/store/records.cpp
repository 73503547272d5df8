/*
 * Turns the workspace records into JSON and back. Reading goes through one static table per
 * record, which pairs each JSON key with a presence rule and a lambda that fills the matching
 * member; records that contain others call their readers, and an error travels up through TRY.
 * Writing mirrors this with key and value calls in a fixed order on a Writer, whose construction
 * picks the pretty or the compact form. Key spellings stand on both sides, so a member added or
 * renamed must change in its table and in its writer.
 */
#include "store/records.h"

#include <array>

#include "json/record.h"

namespace movane::store {

using json::Field;
using json::Presence;
using json::read_into;
using json::Reader;

namespace {

// Lets a list field name just its target vector and the reader for one element, such as
// deserialize_task for a board's tasks; the walk over the array is left to json::read_sequence.
template <class T, class ReadOne>
Status read_vec(Reader& r, std::vector<T>& out, ReadOne one) {
  return json::read_sequence(r, out, one);
}

// Ids and folders become paths (worktrees/<project>/<agent>, the agent's working folder); the
// kernel would stop at a NUL byte, so such a value is refused when the file is read.
Status read_path_text(Reader& r, std::string& out) {
  // The check comes after reading because JSON can spell a NUL as an escape, which a search of the
  // raw bytes would miss. On refusal `out` already holds the bad text, so the half-read record
  // must be dropped.
  TRY(read_into(r, out));
  if (out.find('\0') != std::string::npos)
    return r.error_at_position("invalid value: string " + json::debug_quote(out) + ", expected text without NUL bytes");
  return {};
}

}  // namespace

// Reads entries of both `projects` and `removed_projects`, so a removed project keeps the same
// three required keys and the same NUL check on id and path.
Result<Project> deserialize_project(Reader& r) {
  // The count in the array type has to follow the rows: one too small does not compile, and one
  // too large asks for rows nobody wrote. The same holds for the other tables.
  static constexpr std::array<Field<Project>, 3> fields{{
      {"id", Presence::required, [](Reader& r, Project& p) { return read_path_text(r, p.id); }},
      {"name", Presence::required, [](Reader& r, Project& p) { return read_into(r, p.name); }},
      {"path", Presence::required, [](Reader& r, Project& p) { return read_path_text(r, p.path); }},
  }};
  return json::read_record(r, "struct Project", fields);
}

Result<Note> deserialize_note(Reader& r) {
  static constexpr std::array<Field<Note>, 4> fields{{
      {"key", Presence::required, [](Reader& r, Note& n) { return read_into(r, n.key); }},
      {"content", Presence::required, [](Reader& r, Note& n) { return read_into(r, n.content); }},
      {"updatedAt", Presence::required, [](Reader& r, Note& n) { return read_into(r, n.updated_at); }},
      {"author", Presence::required, [](Reader& r, Note& n) { return read_into(r, n.author); }},
  }};
  return json::read_record(r, "struct Note", fields);
}

// The provider is stored with each message, not once for the chat, so one chat can hold messages
// from several providers. Role is taken as any string.
Result<Message> deserialize_message(Reader& r) {
  static constexpr std::array<Field<Message>, 4> fields{{
      {"id", Presence::required, [](Reader& r, Message& m) { return read_into(r, m.id); }},
      {"role", Presence::required, [](Reader& r, Message& m) { return read_into(r, m.role); }},
      {"text", Presence::required, [](Reader& r, Message& m) { return read_into(r, m.text); }},
      {"provider", Presence::required, [](Reader& r, Message& m) { return read_into(r, m.provider); }},
  }};
  return json::read_record(r, "struct Message", fields);
}

// A settings object that is present must name both providers; the struct's own provider defaults
// serve only a board without the `settings` key. Models and `yolo` may be missing and then keep
// their initial values.
Result<TeamSettings> deserialize_team_settings(Reader& r) {
  static constexpr std::array<Field<TeamSettings>, 5> fields{{
      {"leaderProvider", Presence::required,
       [](Reader& r, TeamSettings& s) { return read_into(r, s.leader_provider); }},
      {"workerProvider", Presence::required,
       [](Reader& r, TeamSettings& s) { return read_into(r, s.worker_provider); }},
      {"leaderModel", Presence::defaulted, [](Reader& r, TeamSettings& s) { return read_into(r, s.leader_model); }},
      {"workerModel", Presence::defaulted, [](Reader& r, TeamSettings& s) { return read_into(r, s.worker_model); }},
      {"yolo", Presence::defaulted, [](Reader& r, TeamSettings& s) { return read_into(r, s.yolo); }},
  }};
  return json::read_record(r, "struct TeamSettings", fields);
}

// `dependsOn` must be there even when the task depends on nothing, as an empty array. Only
// `agentId` may be without a value.
Result<Task> deserialize_task(Reader& r) {
  static constexpr std::array<Field<Task>, 9> fields{{
      {"id", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.id); }},
      {"title", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.title); }},
      {"description", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.description); }},
      {"scope", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.scope); }},
      {"dependsOn", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.depends_on); }},
      {"status", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.status); }},
      {"progress", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.progress); }},
      {"summary", Presence::required, [](Reader& r, Task& t) { return read_into(r, t.summary); }},
      {"agentId", Presence::optional, [](Reader& r, Task& t) { return read_into(r, t.agent_id); }},
  }};
  return json::read_record(r, "struct Task", fields);
}

// Both values that become paths, the id and `cwd`, go through read_path_text. `code` lands in an
// unsigned 32-bit integer, so it has no room for negative numbers.
Result<Agent> deserialize_agent(Reader& r) {
  static constexpr std::array<Field<Agent>, 11> fields{{
      {"id", Presence::required, [](Reader& r, Agent& a) { return read_path_text(r, a.id); }},
      {"provider", Presence::required, [](Reader& r, Agent& a) { return read_into(r, a.provider); }},
      {"model", Presence::defaulted, [](Reader& r, Agent& a) { return read_into(r, a.model); }},
      {"role", Presence::required, [](Reader& r, Agent& a) { return read_into(r, a.role); }},
      {"status", Presence::required, [](Reader& r, Agent& a) { return read_into(r, a.status); }},
      {"taskId", Presence::optional, [](Reader& r, Agent& a) { return read_into(r, a.task_id); }},
      {"sessionId", Presence::optional, [](Reader& r, Agent& a) { return read_into(r, a.session_id); }},
      {"terminalId", Presence::optional, [](Reader& r, Agent& a) { return read_into(r, a.terminal_id); }},
      {"cwd", Presence::required, [](Reader& r, Agent& a) { return read_path_text(r, a.cwd); }},
      {"branch", Presence::optional, [](Reader& r, Agent& a) { return read_into(r, a.branch); }},
      {"code", Presence::optional, [](Reader& r, Agent& a) { return read_into(r, a.code); }},
  }};
  return json::read_record(r, "struct Agent", fields);
}

// Unlike an agent's `taskId`, this one is a required plain string and has no empty-optional state.
Result<Request> deserialize_request(Reader& r) {
  static constexpr std::array<Field<Request>, 5> fields{{
      {"id", Presence::required, [](Reader& r, Request& q) { return read_into(r, q.id); }},
      {"action", Presence::required, [](Reader& r, Request& q) { return read_into(r, q.action); }},
      {"taskId", Presence::required, [](Reader& r, Request& q) { return read_into(r, q.task_id); }},
      {"reason", Presence::required, [](Reader& r, Request& q) { return read_into(r, q.reason); }},
      {"status", Presence::required, [](Reader& r, Request& q) { return read_into(r, q.status); }},
  }};
  return json::read_record(r, "struct Request", fields);
}

Result<Board> deserialize_board(Reader& r) {
  static constexpr std::array<Field<Board>, 7> fields{{
      {"settings", Presence::defaulted,
       [](Reader& r, Board& b) -> Status {
         // The nested reader gives a Result with a value, not a Status, so it is unwrapped and
         // assigned here. The lambda must spell out its return type, since `return {}` gives the
         // compiler nothing to deduce from.
         b.settings = TRY(deserialize_team_settings(r));
         return {};
       }},
      {"revision", Presence::defaulted, [](Reader& r, Board& b) { return read_into(r, b.revision); }},
      {"goal", Presence::required, [](Reader& r, Board& b) { return read_into(r, b.goal); }},
      {"tasks", Presence::required, [](Reader& r, Board& b) { return read_vec(r, b.tasks, deserialize_task); }},
      {"agents", Presence::required, [](Reader& r, Board& b) { return read_vec(r, b.agents, deserialize_agent); }},
      {"requests", Presence::required,
       [](Reader& r, Board& b) { return read_vec(r, b.requests, deserialize_request); }},
      {"events", Presence::required, [](Reader& r, Board& b) { return read_into(r, b.events); }},
  }};
  return json::read_record(r, "struct Board", fields);
}

// Only `projects` is required: {"projects":[]} reads as an empty workspace. The top-level keys use
// underscores where record keys use camel case; both are part of the file format, so renaming one
// would leave the data in existing files unfound.
Result<Database> deserialize_database_value(Reader& r) {
  static constexpr std::array<Field<Database>, 5> fields{{
      {"projects", Presence::required,
       [](Reader& r, Database& d) { return read_vec(r, d.projects, deserialize_project); }},
      {"memories", Presence::defaulted,
       [](Reader& r, Database& d) {
         // Each map value is a whole array of notes, and no named reader covers that, so the
         // lambda collects them in a local vector and returns it as the value for one id.
         return json::read_string_map(r, d.memories, [](Reader& r) -> Result<std::vector<Note>> {
           std::vector<Note> notes;
           TRY(read_vec(r, notes, deserialize_note));
           return notes;
         });
       }},
      {"removed_projects", Presence::defaulted,
       [](Reader& r, Database& d) { return read_vec(r, d.removed_projects, deserialize_project); }},
      {"boards", Presence::defaulted,
       [](Reader& r, Database& d) { return json::read_string_map(r, d.boards, deserialize_board); }},
      {"leader_chats", Presence::defaulted,
       [](Reader& r, Database& d) {
         return json::read_string_map(r, d.leader_chats, [](Reader& r) -> Result<std::vector<Message>> {
           std::vector<Message> messages;
           TRY(read_vec(r, messages, deserialize_message));
           return messages;
         });
       }},
  }};
  return json::read_record(r, "struct Database", fields);
}

// The result owns its strings, so `bytes` need only stay alive during the call.
Result<Database> deserialize_database(std::string_view bytes) {
  Reader r(bytes);
  Database db = TRY(deserialize_database_value(r));
  // Must follow the value: it turns leftover text, such as a second object after the first, into
  // an error. The database already read is then discarded and never reaches the caller.
  TRY(r.finish());
  return db;
}

// The calls fix the key order, so equal projects give identical text.
void write_project(json::Writer& w, const Project& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("name");
  w.string(p.name);
  w.key("path");
  w.string(p.path);
  w.end_object();
}

void write_note(json::Writer& w, const Note& n) {
  w.begin_object();
  w.key("key");
  w.string(n.key);
  w.key("content");
  w.string(n.content);
  w.key("updatedAt");
  w.number(n.updated_at);
  w.key("author");
  w.string(n.author);
  w.end_object();
}

// The chat budget measures messages by running this writer, so a key added here also raises what
// each message costs and lets fewer of them fit.
void write_message(json::Writer& w, const Message& m) {
  w.begin_object();
  w.key("id");
  w.string(m.id);
  w.key("role");
  w.string(m.role);
  w.key("text");
  w.string(m.text);
  w.key("provider");
  w.string(m.provider);
  w.end_object();
}

// Writes all five members, even empty models and a false `yolo`. A saved board therefore keeps its
// values if the struct's defaults change later.
void write_team_settings(json::Writer& w, const TeamSettings& s) {
  w.begin_object();
  w.key("leaderProvider");
  w.string(s.leader_provider);
  w.key("workerProvider");
  w.string(s.worker_provider);
  w.key("leaderModel");
  w.string(s.leader_model);
  w.key("workerModel");
  w.string(s.worker_model);
  w.key("yolo");
  w.boolean(s.yolo);
  w.end_object();
}

namespace {

// Hands over the address of the held string, or nullptr for no value, so an empty string and a
// missing one stay distinct.
void write_optional(json::Writer& w, const std::optional<std::string>& v) { w.optional_string(v ? &*v : nullptr); }

// An empty vector still writes an empty array, which the readers need because `dependsOn` and
// `events` are required keys.
void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

}  // namespace

void write_task(json::Writer& w, const Task& t) {
  w.begin_object();
  w.key("id");
  w.string(t.id);
  w.key("title");
  w.string(t.title);
  w.key("description");
  w.string(t.description);
  w.key("scope");
  w.string(t.scope);
  w.key("dependsOn");
  write_strings(w, t.depends_on);
  w.key("status");
  w.string(t.status);
  w.key("progress");
  w.string(t.progress);
  w.key("summary");
  w.string(t.summary);
  w.key("agentId");
  write_optional(w, t.agent_id);
  w.end_object();
}

void write_agent(json::Writer& w, const Agent& a) {
  w.begin_object();
  w.key("id");
  w.string(a.id);
  w.key("provider");
  w.string(a.provider);
  w.key("model");
  w.string(a.model);
  w.key("role");
  w.string(a.role);
  w.key("status");
  w.string(a.status);
  w.key("taskId");
  write_optional(w, a.task_id);
  w.key("sessionId");
  write_optional(w, a.session_id);
  w.key("terminalId");
  write_optional(w, a.terminal_id);
  w.key("cwd");
  w.string(a.cwd);
  w.key("branch");
  write_optional(w, a.branch);
  w.key("code");
  // Tests whether a code is present, not whether it is nonzero: a stored 0 is written as 0, and
  // only an unset code becomes null.
  if (a.code)
    w.number(*a.code);
  else
    w.null();
  w.end_object();
}

void write_request(json::Writer& w, const Request& q) {
  w.begin_object();
  w.key("id");
  w.string(q.id);
  w.key("action");
  w.string(q.action);
  w.key("taskId");
  w.string(q.task_id);
  w.key("reason");
  w.string(q.reason);
  w.key("status");
  w.string(q.status);
  w.end_object();
}

// Opens and closes no object, so the caller must do both. Kept apart from write_board so that
// board_content_size can measure a board without its events: a member added here counts against
// the board budget, one added in write_board does not.
void write_board_fields(json::Writer& w, const Board& b) {
  w.key("settings");
  write_team_settings(w, b.settings);
  w.key("revision");
  w.number(b.revision);
  w.key("goal");
  w.string(b.goal);
  w.key("tasks");
  w.begin_array();
  for (const auto& t : b.tasks) write_task(w, t);
  w.end_array();
  w.key("agents");
  w.begin_array();
  for (const auto& a : b.agents) write_agent(w, a);
  w.end_array();
  w.key("requests");
  w.begin_array();
  for (const auto& q : b.requests) write_request(w, q);
  w.end_array();
}

// Adds the activity lines after the shared fields, inside the same object, to make the full board
// that deserialize_board accepts.
void write_board(json::Writer& w, const Board& b) {
  w.begin_object();
  write_board_fields(w, b);
  w.key("events");
  write_strings(w, b.events);
  w.end_object();
}

// Writes all five top-level keys even when their containers are empty. Lists keep their vector
// order.
void write_database(json::Writer& w, const Database& db) {
  w.begin_object();
  w.key("projects");
  w.begin_array();
  for (const auto& p : db.projects) write_project(w, p);
  w.end_array();
  w.key("memories");
  w.begin_object();
  // A std::map is walked in key order, so ids inserted as "b" then "a" come out as "a", "b", and
  // equal databases serialise to the same bytes.
  for (const auto& [id, notes] : db.memories) {
    w.key(id);
    w.begin_array();
    for (const auto& n : notes) write_note(w, n);
    w.end_array();
  }
  w.end_object();
  w.key("removed_projects");
  w.begin_array();
  for (const auto& p : db.removed_projects) write_project(w, p);
  w.end_array();
  w.key("boards");
  w.begin_object();
  // Each board sits two containers deep (the root object, then `boards`), and its event lines four
  // deep. The depth constants in the budget code repeat this nesting, so a change of layout here
  // must change them too.
  for (const auto& [id, board] : db.boards) {
    w.key(id);
    write_board(w, board);
  }
  w.end_object();
  w.key("leader_chats");
  w.begin_object();
  // A message sits three containers deep: the root object, `leader_chats`, then the chat's array.
  // The budget code counts its indentation from that depth.
  for (const auto& [id, messages] : db.leader_chats) {
    w.key(id);
    w.begin_array();
    for (const auto& m : messages) write_message(w, m);
    w.end_array();
  }
  w.end_object();
  w.end_object();
}

// Asks for the pretty form, the same one the budget code measures with; a compact file would no
// longer match those sizes.
std::string serialize_database(const Database& db) {
  json::Writer w(true);
  write_database(w, db);
  return w.take();
}

// A Writer built without arguments is compact. The answer includes the activity lines, which
// board_content_size leaves out.
std::string board_to_compact(const Board& b) {
  json::Writer w;
  write_board(w, b);
  return w.take();
}

std::string agent_to_compact(const Agent& a) {
  json::Writer w;
  write_agent(w, a);
  return w.take();
}

std::string project_to_compact(const Project& p) {
  json::Writer w;
  write_project(w, p);
  return w.take();
}

// Carries the same members as the note in the file but without its layout, so the length of this
// text must not be used as the note's size there.
std::string note_to_compact(const Note& n) {
  json::Writer w;
  write_note(w, n);
  return w.take();
}

}  // namespace movane::store
