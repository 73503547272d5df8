#pragma once
// TerminalEvent: the messages on a terminal's output channel, written as compact JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movane::terminal {

// {"type":"data","data":[27,91,48,109]}
std::string data_event_json(std::string_view bytes);

// The page's form of the same event: {"type":"data","data":"G1swbQ=="} (standard base64).
std::string data_event_base64_json(std::string_view bytes);

// {"type":"exit","code":0} or {"type":"exit","code":null}
std::string exit_event_json(std::optional<uint32_t> code);

// Appends the exit code as an unsigned decimal number, or null.
void write_exit_code_field(std::string& out, std::optional<uint32_t> code);

}  // namespace movane::terminal
