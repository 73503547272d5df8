#pragma once
// TerminalEvent: the messages on a terminal's output channel. The exit travels as compact JSON;
// the data event's bytes go to the channel as they are, and a channel without a form of its own
// for them writes the JSON below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace movane::terminal {

struct DataEvent {
  std::string_view bytes;
};
struct ExitEvent {
  std::optional<uint32_t> code;
};
using TerminalEvent = std::variant<DataEvent, ExitEvent>;

// {"type":"data","data":[27,91,48,109]}
std::string data_event_json(std::string_view bytes);

// {"type":"exit","code":0} or {"type":"exit","code":null}
std::string exit_event_json(std::optional<uint32_t> code);

// Appends the exit code as an unsigned decimal number, or null.
void write_exit_code_field(std::string& out, std::optional<uint32_t> code);

}  // namespace movane::terminal
