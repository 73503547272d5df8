#pragma once
// The terminal commands as the dispatcher calls them: arguments already read, the answer's
// JSON text or the error sentence. All but terminal_shells_command block; run them off the
// main thread.
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "terminal/open.h"

namespace movane::terminal {

inline constexpr size_t kMaxInputBytes = 1048576;

Result<std::string> terminal_shells_command();
Result<std::string> terminal_open_command(const TerminalOpenArgs& args);
Result<std::string> terminal_write_command(const std::string& id, const std::string& data);
Result<std::string> terminal_resize_command(const std::string& id, uint16_t cols, uint16_t rows);
Result<std::string> terminal_close_command(const std::string& id);
Result<std::string> terminal_reset_command();
Result<std::string> terminal_ack_command(const std::string& id, uint64_t bytes);

}  // namespace movane::terminal
