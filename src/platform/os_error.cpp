/*
 * Turns errno values into text and reads descriptors whole into memory. read_whole_file opens the
 * path and leaves the loop to read_fd_up_to, which answers nullopt for too much data and an error
 * for a failed read.
 */
#include "platform/os_error.h"
#include "platform/read_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace movane::platform {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  auto bytes = TRY(read_fd_up_to(fd.get(), std::string().max_size()));
  if (!bytes) return fail(os_error_text(EFBIG));
  return std::move(*bytes);
}

Result<std::optional<std::string>> read_fd_up_to(int fd, std::size_t max) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    // out never grows past max, so the subtraction cannot wrap. With max 10 and 8 bytes held, 2
    // more are kept and 3 give nullopt.
    if (static_cast<std::size_t>(n) > max - out.size()) return std::optional<std::string>{};
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(out)};
}

}  // namespace movane::platform
