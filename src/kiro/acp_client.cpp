/*
 * Runs one chat turn as a JSON-RPC conversation, one message per line: initialize, session/new, a
 * model choice if wanted, then session/prompt. Each step goes through kiro_acp_request, which
 * writes a request and reads lines until its answer arrives, meanwhile answering the agent's own
 * requests and passing session updates to the sink. KiroAcpSession carries the state between
 * steps. Its session_id is set by open_session; until then updates are dropped and no permission
 * is granted.
 */
#include "kiro/acp_client.h"

#include <algorithm>

#include "models/role_tools.h"
#include "models/json_lines.h"
#include "platform/unicode.h"

namespace movane::kiro {
namespace {

using models::compact_json;
using models::write_json_line;
using nlohmann::json;

// The member at a path of object keys, or nullptr when any step is missing.
const json* at_path(const json& value, std::initializer_list<const char*> keys) {
  // The result points into `value`, so it is valid only while that document lives and is not
  // changed.
  const json* cur = &value;
  for (const char* key : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// A null pointer or a non-string counts as unequal, so the result of at_path can be passed
// straight in.
bool is_string_equal(const json* value, const std::string& text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Says yes only when the request names the current session, its metadata has the integer version
// 1, the server is "tarvix" and the tool belongs to the leader role. A missing member or one of
// another type means no.
bool permission_allowed(const KiroAcpSession& s, const json& params) {
  if (s.session_id.empty() || !is_string_equal(at_path(params, {"sessionId"}), s.session_id)) return false;
  const json* tool = at_path(params, {"_meta", "kiro", "mcpTool"});
  if (!tool) return false;
  const json* version = at_path(*tool, {"version"});
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
  if (!is_string_equal(at_path(*tool, {"identity", "serverName"}), "tarvix")) return false;
  const json* name = at_path(*tool, {"identity", "toolName"});
  return name && name->is_string() && leader_may_use_tool(name->get<std::string>());
}

// The id of the first option of that kind, or nullptr.
const json* option_of_kind(const json& params, const char* kind) {
  const json* options = at_path(params, {"options"});
  if (!options || !options->is_array()) return nullptr;
  for (const auto& option : *options) {
    const json* id = at_path(option, {"optionId"});
    // An option without a string id is passed over, and the search goes on to later options of the
    // same kind.
    if (is_string_equal(at_path(option, {"kind"}), kind) && id && id->is_string()) return id;
  }
  return nullptr;
}

json cancelled_answer(const json& request) {
  // The request must have an "id", since operator[] on a const object may not be used with a
  // missing key. kiro_acp_request checks this before it asks for an answer.
  return {{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}};
}

// "cancelled" would tell the agent that the whole turn was cancelled, so a refusal picks
// whichever reject option there is, and an allowed call without a one-time grant is refused
// rather than granted for always.
json permission_answer(const KiroAcpSession& s, const json& request) {
  static const json kNoParams = json::object();
  // Tested before the tool is looked at, so a stopped turn grants nothing, not even an allowed
  // tool.
  if (s.stopped && s.stopped->load()) return cancelled_answer(request);
  const json& params = request.contains("params") ? request["params"] : kNoParams;
  const json* chosen = permission_allowed(s, params) ? option_of_kind(params, "allow_once") : nullptr;
  if (!chosen) chosen = option_of_kind(params, "reject_once");
  if (!chosen) chosen = option_of_kind(params, "reject_always");
  // "cancelled" remains as the answer when the request offers no usable reject option.
  json outcome = chosen ? json{{"optionId", *chosen}, {"outcome", "selected"}} : json{{"outcome", "cancelled"}};
  return {{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", {{"outcome", outcome}}}};
}

// Appends a text chunk to the reply and sends the whole reply so far under the fixed key "reply",
// so the sink gets the full text each time and not just the new part.
Status on_message_chunk(KiroAcpSession& s, const json& update) {
  if (!is_string_equal(at_path(update, {"content", "type"}), "text")) return {};
  const json* text = at_path(update, {"content", "text"});
  // The length test also protects the subtraction below: both numbers are unsigned, so a
  // reply_length above the limit would wrap around to a huge allowance. At 23990 the next chunk is
  // cut with a limit of 10.
  if (!text || !text->is_string() || s.reply_length >= kMaxReplyChars) return {};
  std::string fitting = platform::utf8_prefix(text->get_ref<const std::string&>(), kMaxReplyChars - s.reply_length);
  if (fitting.empty()) return {};
  s.reply += fitting;
  s.reply_length += platform::utf8_length(fitting);
  return s.sink.stream_assistant_message({"reply", "assistant", s.reply});
}

// Keeps the latest title, status and content for each call id and sends the whole row again. An
// update that carries only a status therefore still shows the title and output that came earlier.
Status on_tool_call(KiroAcpSession& s, const json& update) {
  const json* id = at_path(update, {"toolCallId"});
  if (!id || !id->is_string()) return {};
  const std::string& call_id = id->get_ref<const std::string&>();
  auto it = s.tool_calls.find(call_id);
  if (it == s.tool_calls.end()) {
    // Once 256 calls are known, new ids are ignored while the known ones go on updating.
    if (s.tool_calls.size() >= kMaxToolCalls) return {};
    it = s.tool_calls.emplace(call_id, KiroAcpSession::ToolCall{}).first;
  }
  auto& call = it->second;
  if (update.contains("title")) call.title = update["title"];
  if (update.contains("status")) call.status = update["status"];
  if (update.contains("content"))
    call.output = platform::utf8_prefix(compact_json(update["content"]), kMaxToolRowChars);
  std::string text = (call.title.is_string() ? call.title.get<std::string>() : "Kiro tool") +
                     "\nStatus: " + (call.status.is_string() ? call.status.get<std::string>() : "pending") + "\n" +
                     (call.output.is_string() ? call.output.get<std::string>() : "");
  // The output was capped on its own, but title and status come on top of it, so the joined row is
  // cut once more. The "tool-" prefix keeps a call id of "reply" from replacing the assistant's
  // reply.
  return s.sink.stream_assistant_message({"tool-" + call_id, "tool", platform::utf8_prefix(text, kMaxToolRowChars)});
}

Status on_session_update(KiroAcpSession& s, const json& message) {
  // Updates that arrive before session/new has been answered cannot be matched to a session and
  // are dropped.
  if (s.session_id.empty() || !message.contains("params")) return {};
  const json& params = message["params"];
  if (!is_string_equal(at_path(params, {"sessionId"}), s.session_id)) return {};
  const json* kind = at_path(params, {"update", "sessionUpdate"});
  if (!kind || !kind->is_string()) return {};
  // The lookup of `kind` has already shown that "update" exists, which this const operator[]
  // relies on.
  const json& update = params["update"];
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "agent_message_chunk") return on_message_chunk(s, update);
  if (k == "tool_call" || k == "tool_call_update") return on_tool_call(s, update);
  return {};
}

Result<json> expect_protocol_one(KiroAcpSession& s) {
  json result = TRY(kiro_acp_request(s, 1, "initialize", kiro_initialize_params()));
  const json* version = at_path(result, {"protocolVersion"});
  // The version must be a JSON integer: "1" as text and 1.0 both fail the type test.
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    return fail("Kiro CLI uses an unsupported ACP version. Update the app and Kiro CLI.");
  return result;
}

Result<json> open_session(KiroAcpSession& s, const KiroTurnInput& turn, const std::string& profile) {
  // The server list is empty here; the profile named by modeId has its own mcpServers entry for
  // the tool endpoint.
  json params = {{"_meta", {{"kiro", {{"modeId", profile}}}}}, {"cwd", turn.cwd}, {"mcpServers", json::array()}};
  json result = TRY(kiro_acp_request(s, 2, "session/new", params));
  const json* id = at_path(result, {"sessionId"});
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
    return fail("Kiro did not create a session");
  s.session_id = id->get<std::string>();
  // Asking for a mode does not prove it was taken, so the turn goes on only if the answer repeats
  // the profile name as the current mode.
  if (!is_string_equal(at_path(result, {"modes", "currentModeId"}), profile))
    return fail("Kiro did not activate the Movane agent profile. Update to CLI V3 and try again.");
  return result;
}

// Takes the option's id from what the session advertised, since the model option may be recognised
// by its category and have another id. The change counts only when the answer lists that same id
// with the wanted model as its current value.
Status choose_model(KiroAcpSession& s, const json& session, const std::string& model) {
  const json* options = at_path(session, {"configOptions"});
  const json* option = options && options->is_array() ? find_model_config_option(*options) : nullptr;
  const json* id = option ? at_path(*option, {"id"}) : nullptr;
  if (!id || !id->is_string())
    return fail(
        "Kiro did not advertise model selection for this session. Update Kiro CLI or choose CLI "
        "default.");
  std::string config_id = id->get<std::string>();
  json params = {{"configId", config_id}, {"sessionId", s.session_id}, {"value", model}};
  // Request numbers only have to differ within a conversation: 4 goes out before the prompt's 3.
  json result = TRY(kiro_acp_request(s, 4, "session/set_config_option", params));
  const json* confirmed = at_path(result, {"configOptions"});
  const json* entry = confirmed && confirmed->is_array() ? find_entry_by_id(*confirmed, config_id) : nullptr;
  if (!entry || !is_string_equal(at_path(*entry, {"currentValue"}), model))
    return fail("Kiro did not confirm the selected model. Refresh the model choices and try again.");
  return {};
}

Status prompt(KiroAcpSession& s, const std::string& text) {
  json params = {{"prompt", json::array({{{"text", text}, {"type", "text"}}})}, {"sessionId", s.session_id}};
  // Reply chunks and tool updates are handled while this request waits; its result is used only to
  // learn why the turn ended.
  json result = TRY(kiro_acp_request(s, 3, "session/prompt", params));
  const json* reason = at_path(result, {"stopReason"});
  std::string r = reason && reason->is_string() ? reason->get<std::string>() : "";
  // Reaching a token or request limit counts as a normal end, so the reply streamed so far stands
  // without an error.
  if (r == "end_turn" || r == "max_tokens" || r == "max_turn_requests") return {};
  if (r == "refusal") return fail("Kiro declined this request.");
  if (r == "cancelled") return fail("Kiro cancelled the response.");
  return fail("Kiro returned an unrecognized completion status.");
}

}  // namespace

json kiro_initialize_params() {
  return {{"clientCapabilities", json::object()},
          {"clientInfo", {{"name", "movane"}, {"version", MOVANE_VERSION}}},
          {"protocolVersion", 1}};
}

const json* find_model_config_option(const json& options) {
  for (const auto& o : options) {
    // The first entry that matches either way wins, so an earlier match by category beats a later
    // one by id.
    if (is_string_equal(at_path(o, {"id"}), "model") || is_string_equal(at_path(o, {"category"}), "model")) return &o;
  }
  return nullptr;
}

const json* find_entry_by_id(const json& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (is_string_equal(at_path(e, {"id"}), id)) return &e;
  }
  return nullptr;
}

bool leader_may_use_tool(const std::string& tool_name) {
  auto names = models::role_tool_names("leader");
  return std::find(names.begin(), names.end(), tool_name) != names.end();
}

// Sends one request and reads until the answer with its number comes. On the way, agent requests
// are answered, session updates applied, and other notifications and answers with other numbers
// dropped. Requests must therefore run one at a time: the answer to a second one in flight would
// be thrown away.
Result<json> kiro_acp_request(KiroAcpSession& s, std::uint64_t number, const std::string& method, const json& params) {
  TRY(write_json_line(s.input, {{"id", number}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
  while (true) {
    auto line = TRY(platform::read_bounded_line(s.output));
    if (!line)
      return fail(
          "Kiro disconnected before completing the request. Check your CLI version and sign-in "
          "in Settings.");
    auto message = models::parse_json_line(*line);
    if (!message) return fail("Kiro returned an invalid ACP message. Update Kiro CLI and try again.");
    // Valid JSON that is not an object is skipped, while a line that does not parse ends the
    // request with an error.
    if (!message->is_object()) continue;
    const json* m = at_path(*message, {"method"});
    bool has_id = message->contains("id");
    if (m && m->is_string()) {
      const std::string& name = m->get_ref<const std::string&>();
      // A method together with an id is a request the agent expects an answer to. Unknown ones get
      // the JSON-RPC "method not found" error, so the agent is not left waiting.
      if (has_id) {
        json answer = name == "session/request_permission"
                          ? permission_answer(s, *message)
                          : json{{"error", {{"code", -32601}, {"message", "Unsupported client method"}}},
                                 {"id", (*message)["id"]},
                                 {"jsonrpc", "2.0"}};
        TRY(write_json_line(s.input, answer));
      } else if (name == "session/update") {
        TRY(on_session_update(s, *message));
      }
      continue;
    }
    if (!models::has_id(*message, number)) continue;
    if (message->contains("error"))
      return fail("Kiro could not complete " + method +
                  ". Check your Kiro login, available credits, and CLI version in Settings.");
    if (message->contains("result")) return json((*message)["result"]);
    return fail("Kiro returned an ACP response without a result.");
  }
}

Status run_kiro_turn(platform::PipeWriter& input, platform::BufferedReader& output, const KiroTurnInput& turn,
                     KiroTurnSink& sink) {
  KiroAcpSession session(input, output, sink, turn.stopped);
  // write_kiro_agent_profile builds the same name for its file, so the two must change together.
  std::string profile = "movane-" + turn.leader_agent_id;
  TRY(expect_protocol_one(session));
  json opened = TRY(open_session(session, turn, profile));
  if (!turn.model.empty()) TRY(choose_model(session, opened, turn.model));
  return prompt(session, turn.prompt);
}

}  // namespace movane::kiro
