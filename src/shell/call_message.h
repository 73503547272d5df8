#pragma once
// Reading what the page posts, without GTK: the page sends JSON text, never objects.
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_messages.h"

namespace movane::shell {

struct CommandCall {
  std::string name;
  std::string args_json;  // the "args" member's own text, untouched; "{}" when absent
};

// Reads {"cmd": name, "args": {...}}; nothing when the text is not such an object.
std::optional<CommandCall> parse_command_call(std::string_view text);

// True for the addresses the system browser may be asked to open: http(s) with a host,
// mailto: and tel:.
bool is_openable_url(std::string_view url);

}  // namespace movane::shell
