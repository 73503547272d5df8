/*
 * Turns posted text into JSON and then into typed arguments, one field at a time so that each can
 * fail with its own sentence.
 */
#include "shell/page_message.h"

#include "shell/bridge.h"

namespace movane::shell {

nlohmann::ordered_json parse_page_message(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object.
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

Result<app::Args> read_page_message(const nlohmann::ordered_json& message, const std::vector<MessageField>& fields) {
  host::Host host;
  host.open_channel = open_page_channel;
  app::Args args;
  for (const auto& field : fields) {
    if (field.when_present && !(message.is_object() && message.contains(field.spec.key))) continue;
    auto one = app::read_args("page message", {field.spec}, message, host);
    if (!one && !field.refusal) continue;
    if (!one) return fail(field.refusal);
    args.values.merge(one->values);
  }
  return args;
}

}  // namespace movane::shell
