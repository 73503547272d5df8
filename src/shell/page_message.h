#pragma once
// The fields of a message the page posts to a plug-in handler, read with the command table's
// typed reading so they are checked the same way; each refusal is the handler's own sentence.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "platform/result.h"

namespace movane::shell {

struct MessageField {
  app::ArgSpec spec;
  // The answer when the field is missing or of another type; none: such a field is left out.
  const char* refusal;
  bool when_present = false;  // an absent key is skipped (a present null is still refused)
};

// The posted text as JSON; anything but an object reads as having no fields.
nlohmann::ordered_json parse_page_message(std::string_view text);

// Reads `fields` in order; the first refusal is the answer. Channels open on the page.
Result<app::Args> read_page_message(const nlohmann::ordered_json& message, const std::vector<MessageField>& fields);

}  // namespace movane::shell
