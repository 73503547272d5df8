/*
 * Turns the body of a POST into one HTTP answer handed to `done`. The body passes a nesting check,
 * the parse and the test for an "id", and is then dispatched by its method. The answers to ping,
 * initialize and tools/list are ready before the dispatch returns; a tool call leaves as a job or
 * a long poll that carries copies of what it needs and calls `done` later. Replies are joined as
 * text, so a result already written as JSON goes in without being parsed again.
 */
#include "team_server/mcp.h"

#include <memory>

#include "json/bounded.h"
#include "team/tools_call.h"
#include "team/tools_catalog.h"
#include "team/tools_values.h"
#include "team_server/agent_jobs.h"
#include "team_server/long_poll.h"

namespace movane::team_server {

using nlohmann::json;

namespace {

constexpr const char* kDefaultProtocolVersion = "2025-03-26";

std::string compact(const json& value) { return team::compact_json_text(value); }

HttpAnswer json_answer(std::string body) { return {200, "application/json", std::move(body)}; }

// `value_text` goes in as it stands, so it must already be valid JSON. The id is echoed in
// whatever JSON type the client sent.
std::string envelope(const json& id, const std::string& member, const std::string& value_text) {
  // Members in byte order: "error" < "id" < "jsonrpc" < "result".
  if (member == "error") return "{\"error\":" + value_text + ",\"id\":" + compact(id) + ",\"jsonrpc\":\"2.0\"}";
  return "{\"id\":" + compact(id) + ",\"jsonrpc\":\"2.0\",\"result\":" + value_text + "}";
}

// A missing key and a "params" that is not an object both read as null. The reference points into
// `message` or at the static null, so it must not outlive the message.
const json& params_member(const json& message, const char* key) {
  static const json absent;
  auto p = message.find("params");
  if (p == message.end() || !p->is_object()) return absent;
  auto m = p->find(key);
  return m == p->end() ? absent : *m;
}

// A version sent as a string is echoed back unchanged; anything else gets the default.
json initialize_result(const json& message) {
  const json& version = params_member(message, "protocolVersion");
  return {{"capabilities", {{"tools", json::object()}}},
          {"instructions", std::string(team::team_tool_guidance()) + team::index_tool_guidance()},
          {"protocolVersion", version.is_string() ? version : json(kDefaultProtocolVersion)},
          {"serverInfo", {{"name", "movane"}, {"version", "0.1.0"}}}};
}

// The one content item written by hand, keys in byte order: "content" < "isError", "text" < "type".
std::string content_item(const std::string& quoted_text, bool is_error) {
  // `quoted_text` brings its own quotes and escapes: "ok" with its quotes gives
  // {"content":[{"text":"ok","type":"text"}]}.
  std::string out = "{\"content\":[{\"text\":" + quoted_text + ",\"type\":\"text\"}]";
  out += is_error ? ",\"isError\":true}" : "}";
  return out;
}

// The tool runs on the agent's share of the blocking pool and answers from there: the
// connection's own executor takes the answer, with no stop on a runtime worker in between. A
// long poll holds no thread while it waits.
void spawn_tool_call(const std::string& agent_id, const json& id, const json& message, AnswerFn done,
                     const HangUpPtr& hang_up) {
  const json& name = params_member(message, "name");
  const json& args = params_member(message, "arguments");
  // Taken out before a job is made. The id is captured by value because `message` is gone once
  // answer_admitted_body returns.
  if (name == "wait_for_updates")
    return start_long_poll(
        agent_id, args,
        [id, done = std::move(done)](std::string result) { done(json_answer(envelope(id, "result", result))); },
        hang_up);
  // The job and the fallback passed beside it both need `done`, which can be moved only once, so
  // they share it.
  auto shared_done = std::make_shared<AnswerFn>(std::move(done));
  // A name that is not a string becomes empty here, since get<std::string>() would throw on it.
  auto job = [agent_id, id, name = name.is_string() ? name.get<std::string>() : std::string(), args, shared_done] {
    std::string result;
    try {
      auto answer = team::call_tool_text(agent_id, name, args);
      result =
          answer ? content_item((*answer)->quoted, false) : tool_result_text(Result<std::string>(fail(answer.error())));
    } catch (const std::exception&) {
      // A throwing tool still gets a normal reply, with isError set.
      result = tool_failed_result_text();
    }
    (*shared_done)(json_answer(envelope(id, "result", result)));
  };
  run_agent_job(agent_id, std::move(job),
                [id, shared_done] { (*shared_done)(json_answer(envelope(id, "result", tool_failed_result_text()))); });
}

}  // namespace

// The JSON value becomes text inside a string: {"a":1} is sent as "text":"{\"a\":1}".
std::string tool_result_text(const Result<json>& outcome) {
  if (outcome) return tool_result_text(Result<std::string>(compact(*outcome)));
  return tool_result_text(Result<std::string>(fail(outcome.error())));
}

std::string tool_result_text(const Result<std::string>& outcome) {
  // Dumping the text as a JSON string adds the quotes and escapes that content_item expects.
  return content_item(compact(json(outcome ? *outcome : outcome.error())), !outcome);
}

std::string tool_failed_result_text() { return tool_result_text(Result<std::string>(fail("Tool execution failed"))); }

void dispatch_mcp_message(const std::string& agent_id, const json& message, AnswerFn done, const HangUpPtr& hang_up) {
  // at() throws without an "id", so callers check for it first. A method that is missing or not a
  // string becomes empty and ends at "Method not found", sent with HTTP status 200.
  const json& id = message.at("id");
  auto m = message.find("method");
  std::string method = m != message.end() && m->is_string() ? m->get<std::string>() : std::string();
  if (method == "ping") return done(json_answer(envelope(id, "result", "{}")));
  if (method == "initialize") return done(json_answer(envelope(id, "result", compact(initialize_result(message)))));
  if (method == "tools/list") {
    auto caller = team::find_agent_session(agent_id);
    if (!caller) return done(HttpAnswer{401, "", ""});
    json tools = team::filter_tools_by_name(team::tool_catalog(), team::role_tool_names(caller->agent.role));
    return done(json_answer(envelope(id, "result", compact(json{{"tools", std::move(tools)}}))));
  }
  if (method == "tools/call") return spawn_tool_call(agent_id, id, message, std::move(done), hang_up);
  done(json_answer(envelope(id, "error", R"({"code":-32601,"message":"Method not found"})")));
}

void answer_admitted_body(const std::string& agent_id, std::string_view body, AnswerFn done, const HangUpPtr& hang_up) {
  // Copying and writing a value recurse per level: deeper bodies never become one.
  if (!movane::json::nesting_within_limit(body))
    return done(HttpAnswer{400, "application/json",
                           R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"});
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  json message = json::parse(body.begin(), body.end(), nullptr, false);
  if (message.is_discarded()) return done(HttpAnswer{400, "", ""});
  // A batch is an array and ends here. An "id" of null counts as present and is answered.
  if (!message.is_object() || !message.contains("id")) return done(HttpAnswer{202, "", ""});
  dispatch_mcp_message(agent_id, message, std::move(done), hang_up);
}

}  // namespace movane::team_server
