#pragma once
// Reading an open file to its end under a bound, for files whose size cannot be trusted.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::platform {

// The rest of an open file, or the system's error text; nothing once it holds more than `max` bytes.
Result<std::optional<std::string>> read_fd_up_to(int fd, std::size_t max);

}  // namespace movane::platform
