#pragma once
// A child started with an id given before to another process, as ids are given again once
// they wrap: the kernel's next id is set through ns_last_pid, which only root may write.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace movane::testing {

// Now, in the clock of process start times (ticks of the boot-time clock).
inline std::uint64_t boot_ticks() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<std::uint64_t>(ts.tv_sec) * hz + static_cast<std::uint64_t>(ts.tv_nsec) / (1000000000 / hz);
}

// Tries a few times, since any fork on the machine may take the id first; none when it could
// not be had (not root included). The new child starts in a later clock tick than any process
// that ended before the call, as one given the id again after a wrap would: on a quiet machine
// it could otherwise carry the earlier holder's start time too.
inline std::optional<platform::Child> spawn_with_pid(pid_t want, const platform::SpawnOptions& options) {
  for (const std::uint64_t entered = boot_ticks(); boot_ticks() <= entered;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
