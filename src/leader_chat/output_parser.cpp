/*
 * Turns a turn's program output into stored chat messages. JSON lines are read one by one, mapped
 * to role and text pairs by `turn_items_from_event`, cleaned of the token and appended. Kiro's
 * exchange instead hands growing items to a sink, which cleans them and passes them through a
 * throttle. `parse_turn_output` picks the route from the provider. The JSON route kills the
 * program only when reading or storing fails, while the Kiro route asks for its end after each
 * exchange.
 */
#include "leader_chat/output_parser.h"

#include "kiro/acp_client.h"
#include "leader_chat/chat_store.h"
#include "leader_chat/redact.h"
#include "models/json_lines.h"
#include "platform/random.h"
#include "platform/unicode.h"

namespace movane::leader_chat {
namespace {

using nlohmann::json;

const char* const kNoMessage = "The coding agent could not finish this turn.";
const char* const kHooksWarning = "failed to parse hooks config";
const char* const kPermissionDenials =
    "Some tools need permission and were not executed. The leader can read project files and use the team tools in "
    "chat; workers handle code changes after your approval.";

// Gives null for a non-object as well as for a missing key, so lookups can be chained without
// checking each level. A key holding JSON null still gives a pointer, to a null value. The pointer
// refers into the event and must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const char* key) {
  const json* m = member(object, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string member_or(const json& object, const char* key, const char* fallback) {
  const std::string* s = string_member(object, key);
  return s ? *s : fallback;
}

std::string compact_or_null(const json& object, const char* key) {
  const json* m = member(object, key);
  return m ? models::compact_json(*m) : "null";
}

// A top-level message wins over one nested in `error`. When `error` is itself a plain string the
// nested lookup finds nothing, so the general text is used.
std::string error_text(const json& event) {
  if (const std::string* s = string_member(event, "message")) return *s;
  if (const json* error = member(event, "error"))
    if (const std::string* s = string_member(*error, "message")) return *s;
  return kNoMessage;
}

// A blank text leaves `start` at npos, and the check before `substr` matters because `substr`
// throws for a position past the end. The choice also affects the turn's result: an "error" item
// counts as produced output, a "warning" does not.
std::string warning_or_error(const std::string& text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  bool warning = start != std::string::npos && std::string_view(text).substr(start).starts_with(kHooksWarning);
  return warning ? "warning" : "error";
}

// A result string is shown under either role. Without one, only a failed turn adds an item,
// holding its `errors` as compact JSON. The permission note is added independently, so one event
// can give two items.
void result_items(const json& event, std::vector<TurnItem>& out) {
  const json* is_error = member(event, "is_error");
  bool failed = is_error && is_error->is_boolean() && is_error->get<bool>();
  if (const std::string* result = string_member(event, "result")) {
    out.push_back({failed ? "error" : "assistant", *result});
  } else if (failed) {
    out.push_back({"error", compact_or_null(event, "errors")});
  }
  const json* denials = member(event, "permission_denials");
  if (denials && denials->is_array() && !denials->empty()) out.push_back({"error", kPermissionDenials});
}

void assistant_items(const json& event, std::vector<TurnItem>& out) {
  const json* message = member(event, "message");
  const json* content = message ? member(*message, "content") : nullptr;
  // Content that is a plain string instead of an array of blocks gives no items.
  if (!content || !content->is_array()) return;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    const std::string* type = string_member(block, "type");
    if (!type) continue;
    if (*type == "text") {
      if (const std::string* text = string_member(block, "text")) out.push_back({"assistant", *text});
    } else if (*type == "tool_use") {
      out.push_back({"tool", member_or(block, "name", "Project tool") + "\n" + compact_or_null(block, "input")});
    }
  }
}

// One sign of failure is enough: a "failed" status, an `error` that is not null, or `isError` set
// in the result. The null test is needed because an explicit `"error": null` is still found as a
// member.
bool tool_call_failed(const json& item) {
  const std::string* status = string_member(item, "status");
  if (status && *status == "failed") return true;
  const json* error = member(item, "error");
  if (error && !error->is_null()) return true;
  const json* result = member(item, "result");
  const json* is_error = result ? member(*result, "isError") : nullptr;
  return is_error && is_error->is_boolean() && is_error->get<bool>();
}

json member_or_null(const json& object, const char* key) {
  const json* m = member(object, key);
  return m ? *m : json(nullptr);
}

void completed_items(const json& event, const std::string& token, std::vector<TurnItem>& out) {
  const json* item = member(event, "item");
  const std::string* type = item ? string_member(*item, "type") : nullptr;
  if (!type) return;
  if (*type == "error") {
    if (const std::string* message = string_member(*item, "message"))
      out.push_back({warning_or_error(*message), *message});
  } else if (*type == "agent_message") {
    if (const std::string* text = string_member(*item, "text")) out.push_back({"assistant", *text});
  } else if (*type == "mcp_tool_call") {
    // Absent members are written as null, so the shown text has all three keys whatever the event
    // carried.
    nlohmann::ordered_json output;
    output["error"] = member_or_null(*item, "error");
    output["input"] = member_or_null(*item, "arguments");
    output["result"] = member_or_null(*item, "result");
    // The replace handler swaps invalid UTF-8 for a replacement character; with the default
    // handler, `dump` would throw on such tool output.
    std::string shown = output.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The token goes before the cut, so no piece of it is left at the end.
    shown = platform::utf8_prefix(redact_secret(shown, token), kToolOutputChars);
    out.push_back({"tool", member_or(*item, "server", "tarvix") + " \u00b7 " +
                               member_or(*item, "tool", "Project tool") +
                               "\nStatus: " + (tool_call_failed(*item) ? "Failed" : "Completed") + "\n" + shown});
  } else if (*type == "command_execution") {
    // The limit covers the output alone; the command is put in front of it whole.
    std::string shown =
        platform::utf8_prefix(redact_secret(member_or(*item, "aggregated_output", ""), token), kCommandOutputChars);
    out.push_back({"tool", member_or(*item, "command", "Read project") + "\n" + shown});
  }
}

}  // namespace

// Unknown event types give an empty list. Only the `item.completed` branch takes the token,
// because it is the one that shortens text; items from the other branches are cleaned by
// `parse_json_lines` before they are stored.
std::vector<TurnItem> turn_items_from_event(const json& event, const std::string& token) {
  std::vector<TurnItem> out;
  const std::string* type = string_member(event, "type");
  if (!type) return out;
  if (*type == "error") {
    std::string text = error_text(event);
    out.push_back({warning_or_error(text), text});
  } else if (*type == "turn.failed") {
    out.push_back({"error", error_text(event)});
  } else if (*type == "result") {
    result_items(event, out);
  } else if (*type == "assistant") {
    assistant_items(event, out);
  } else if (*type == "item.completed") {
    completed_items(event, token, out);
  }
  return out;
}

namespace {

// The result tells whether an "assistant" or "error" item came out of the events. A turn that only
// gave tool rows or warnings returns false.
bool parse_json_lines(const TurnOutput& turn, platform::BufferedReader& output) {
  bool produced = false;
  while (true) {
    auto line = platform::read_bounded_line(output);
    // A failed read ends the turn: its error is put in the chat, the program is killed and marked
    // stopped, and the result reflects only the items handled before it.
    if (!line.ok()) {
      (void)append_chat_message(turn.project_id, turn.provider, "error", line.error());
      (void)kill_process_tree(*turn.session, true);
      return produced;
    }
    if (!*line) return produced;
    auto event = models::parse_json_line(**line);
    // A line that is not a usable event is skipped, so stray text between events does not end the
    // turn.
    if (!event) continue;
    for (const auto& item : turn_items_from_event(*event, turn.token)) {
      if (item.role == "assistant" || item.role == "error") produced = true;
      auto stored =
          append_chat_message(turn.project_id, turn.provider, item.role, redact_secret(item.text, turn.token));
      // Once a message cannot be stored the turn is stopped, and the result is false even when
      // earlier items were stored.
      if (!stored.ok()) {
        (void)kill_process_tree(*turn.session, true);
        return false;
      }
    }
  }
}

// Streams Kiro's items through the throttle. A reply still growing, or one cut at its limit,
// may end in the first characters of the token split from the rest: those are held back.
class KiroChatSink : public kiro::KiroTurnSink {
 public:
  KiroChatSink(ChatStreamTarget target) : throttle_(std::move(target)) {}

  Status stream_assistant_message(const kiro::TurnItem& item) override {
    const std::string& token = throttle_.target.token;
    std::string text = redact_secret(item.text, token);
    // The length is taken from the raw text, since redaction can change it and hide that the row
    // reached its limit. A reply needs no such test because it is treated as still growing on each
    // update.
    bool cut = item.key != "reply" && platform::utf8_length(item.text) >= kiro::kMaxToolRowChars;
    if (item.key == "reply" || cut) text = drop_partial_secret(text, token);
    if (item.key == "reply") {
      // The raw reply is kept beside the form passed on, so `flush` can tell whether anything was
      // held back.
      reply_ = item.text;
      shown_reply_ = text;
    }
    return leader_chat::stream_assistant_message(throttle_, {item.key, text, item.role});
  }

  // The held update, then the whole reply when its last stored form held a piece back.
  Status flush() {
    // The held update goes first; written after the whole reply, it would put an older, shorter
    // text over it.
    TRY(flush_held_update(throttle_));
    // A reply at the limit may have been cut inside the token, so its trimmed form stays as the
    // final one.
    if (!reply_ || platform::utf8_length(*reply_) >= kiro::kMaxReplyChars) return {};
    std::string whole = redact_secret(*reply_, throttle_.target.token);
    if (whole == shown_reply_) return {};
    return upsert_chat_message(throttle_.target, {"reply", whole, "assistant"});
  }

 private:
  ChatStreamThrottle throttle_;
  std::optional<std::string> reply_;
  std::string shown_reply_;
};

// The steps depend on their order: the input is closed once the exchange is over, the last text is
// flushed, and only then is the program ended. The session's `stopped` flag is passed by address,
// so a stop made from elsewhere during the exchange is visible to it.
bool run_kiro_exchange(const TurnOutput& turn, platform::BufferedReader& output, platform::PipeWriter& input) {
  KiroChatSink sink({platform::new_uuid_v4(), turn.token, turn.project_id});
  Status result = kiro::run_kiro_turn(
      input, output, {turn.session->agent_id, turn.cwd, turn.prompt, turn.model, &turn.session->stopped}, sink);
  input.close();
  Status flushed = sink.flush();
  // A flush failure replaces only a success, so the exchange's own error is the one reported when
  // both fail.
  if (result.ok() && !flushed.ok()) result = std::move(flushed);
  // A turn that was stopped on purpose adds no error row, although it still returns false if the
  // exchange failed.
  if (!result.ok() && !turn.session->stopped)
    (void)append_chat_message(turn.project_id, "Kiro", "error", redact_secret(result.error(), turn.token));
  // Kiro does not end after a prompt; ending it lets the supervisor's wait finish.
  (void)kill_process_tree(*turn.session, false);
  return result.ok();
}

}  // namespace

bool parse_turn_output(const TurnOutput& turn, platform::BufferedReader& output, platform::PipeWriter& input) {
  if (turn.provider == "Kiro") return run_kiro_exchange(turn, output, input);
  return parse_json_lines(turn, output);
}

}  // namespace movane::leader_chat
