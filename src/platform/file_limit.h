#pragma once
// The process's open-descriptor limit: raised once at start-up, read by whoever has to keep
// its own share of descriptors well below it.
#include <cstddef>

namespace movane::platform {

// Raises the soft RLIMIT_NOFILE to the hard limit; a failure leaves the limit as it was.
void raise_open_file_limit();

// The current soft limit (a large number when unlimited).
std::size_t open_file_limit();

}  // namespace movane::platform
