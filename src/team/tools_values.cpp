/*
 * Turns store records into the JSON values that tools answer, and those values into the text an
 * agent receives. The board's value is put together from the converters for agents, tasks,
 * requests and plain texts, which tools also use singly, so a changed field shows up in every
 * answer that carries the record. Nothing is kept between calls.
 */
#include "team/tools_values.h"
#include "json/compact.h"

namespace movane::team {

using nlohmann::json;

namespace {

// An absent value is written as null, so the key is there in every record and readers need not
// test for it.
template <class T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

json task_to_value(const store::Task& t) {
  return {{"agentId", optional_value(t.agent_id)},
          {"dependsOn", strings_to_value(t.depends_on)},
          {"description", t.description},
          {"id", t.id},
          {"progress", t.progress},
          {"scope", t.scope},
          {"status", t.status},
          {"summary", t.summary},
          {"title", t.title}};
}

json agent_to_value(const store::Agent& a) {
  // The code is converted to an unsigned 64-bit number first, which is why it does not go through
  // optional_value.
  return {{"branch", optional_value(a.branch)},
          {"code", a.code ? json(static_cast<std::uint64_t>(*a.code)) : json(nullptr)},
          {"cwd", a.cwd},
          {"id", a.id},
          {"model", a.model},
          {"provider", a.provider},
          {"role", a.role},
          {"sessionId", optional_value(a.session_id)},
          {"status", a.status},
          {"taskId", optional_value(a.task_id)},
          {"terminalId", optional_value(a.terminal_id)}};
}

json request_to_value(const store::Request& r) {
  return {{"action", r.action}, {"id", r.id}, {"reason", r.reason}, {"status", r.status}, {"taskId", r.task_id}};
}

json project_to_value(const store::Project& p) { return {{"id", p.id}, {"name", p.name}, {"path", p.path}}; }

json tasks_to_value(const std::vector<store::Task>& tasks) {
  // Declared as an array so that a board without tasks gives [] and not null.
  json out = json::array();
  for (const auto& t : tasks) out.push_back(task_to_value(t));
  return out;
}

json requests_to_value(const std::vector<store::Request>& requests) {
  json out = json::array();
  for (const auto& r : requests) out.push_back(request_to_value(r));
  return out;
}

json strings_to_value(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

json board_to_value(const store::Board& b) {
  json agents = json::array();
  for (const auto& a : b.agents) agents.push_back(agent_to_value(a));
  const auto& s = b.settings;
  return {{"agents", std::move(agents)},
          {"events", strings_to_value(b.events)},
          {"goal", b.goal},
          {"requests", requests_to_value(b.requests)},
          {"revision", b.revision},
          {"settings",
           {{"leaderModel", s.leader_model},
            {"leaderProvider", s.leader_provider},
            {"workerModel", s.worker_model},
            {"workerProvider", s.worker_provider},
            {"yolo", s.yolo}}},
          {"tasks", tasks_to_value(b.tasks)}};
}

// The full name is needed because plain `json` means the library's type in this namespace.
std::string compact_json_text(const json& value) { return movane::json::compact_text(value); }

ToolText tool_text(std::string text) {
  // Must run before the text is moved away below. It writes the text once more as a JSON string:
  // {"a":1} becomes "{\"a\":1}", quotes included.
  std::string quoted = compact_json_text(json(text));
  return {std::move(text), std::move(quoted)};
}

}  // namespace movane::team
