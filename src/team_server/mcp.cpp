#include "team_server/mcp.h"

#include <memory>

#include "json/bounded.h"
#include "lib/runtime.h"
#include "team/tools_call.h"
#include "team/tools_catalog.h"

namespace movane::team_server {

using nlohmann::json;

namespace {

constexpr const char* kDefaultProtocolVersion = "2025-03-26";

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpAnswer json_answer(std::string body) { return {200, "application/json", std::move(body)}; }

std::string envelope(const json& id, const std::string& member, const std::string& value_text) {
  // Members in byte order: "error" < "id" < "jsonrpc" < "result".
  if (member == "error") return "{\"error\":" + value_text + ",\"id\":" + compact(id) + ",\"jsonrpc\":\"2.0\"}";
  return "{\"id\":" + compact(id) + ",\"jsonrpc\":\"2.0\",\"result\":" + value_text + "}";
}

const json& params_member(const json& message, const char* key) {
  static const json absent;
  auto p = message.find("params");
  if (p == message.end() || !p->is_object()) return absent;
  auto m = p->find(key);
  return m == p->end() ? absent : *m;
}

json initialize_result(const json& message) {
  const json& version = params_member(message, "protocolVersion");
  return {{"capabilities", {{"tools", json::object()}}},
          {"instructions", std::string(team::team_tool_guidance()) + team::index_tool_guidance()},
          {"protocolVersion", version.is_string() ? version : json(kDefaultProtocolVersion)},
          {"serverInfo", {{"name", "movane"}, {"version", "0.1.0"}}}};
}

void call_tool_later(const std::string& agent_id, const json& id, const json& message, AnswerFn done) {
  const json& name = params_member(message, "name");
  const json& args = params_member(message, "arguments");
  auto job = [agent_id, name = name.is_string() ? name.get<std::string>() : std::string(), args]() -> Result<std::string> {
    try {
      return tool_result_text(team::call_tool(agent_id, name, args));
    } catch (const std::exception&) {
      return fail("");
    }
  };
  lib::run_blocking(std::move(job), [id, done = std::move(done)](Result<std::string> r) {
    done(json_answer(envelope(id, "result", r ? *r : tool_failed_result_text())));
  });
}

}  // namespace

std::string tool_result_text(const Result<json>& outcome) {
  if (outcome) return compact(json{{"content", json::array({{{"text", compact(*outcome)}, {"type", "text"}}})}});
  return compact(json{{"content", json::array({{{"text", outcome.error()}, {"type", "text"}}})}, {"isError", true}});
}

std::string tool_failed_result_text() { return tool_result_text(fail("Tool execution failed")); }

void dispatch_mcp_message(const std::string& agent_id, const json& message, AnswerFn done) {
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
  if (method == "tools/call") return call_tool_later(agent_id, id, message, std::move(done));
  done(json_answer(envelope(id, "error", R"({"code":-32601,"message":"Method not found"})")));
}

void answer_admitted_body(const std::string& agent_id, std::string_view body, AnswerFn done) {
  // Copying and writing a value recurse per level: deeper bodies never become one.
  if (!movane::json::nesting_within_limit(body))
    return done(HttpAnswer{400, "application/json", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"});
  json message = json::parse(body.begin(), body.end(), nullptr, false);
  if (message.is_discarded()) return done(HttpAnswer{400, "", ""});
  if (!message.is_object() || !message.contains("id")) return done(HttpAnswer{202, "", ""});
  dispatch_mcp_message(agent_id, message, std::move(done));
}

}  // namespace movane::team_server
