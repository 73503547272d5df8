#pragma once
// A child started with an id given before to another process, as ids are given again once
// they wrap: the kernel's next id is set through ns_last_pid, which only root may write.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/process.h"

namespace movane::testing {

// Tries a few times, since any fork on the machine may take the id first; none when it could
// not be had (not root included).
inline std::optional<platform::Child> spawn_with_pid(pid_t want, const platform::SpawnOptions& options) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string last = std::to_string(want - 1);
    bool written = ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    ::close(fd);
    if (!written) return std::nullopt;
    auto child = platform::spawn_process(options);
    if (child.ok() && child->pid() == want) return std::move(*child);
  }
  return std::nullopt;
}

}  // namespace movane::testing
