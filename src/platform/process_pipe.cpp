/*
 * Lets another thread break off a wait on a pipe. Copies of a CancelToken share one eventfd, which
 * stays readable after cancel() because nothing here reads it, so it serves both the instant check
 * in cancelled() and the long poll in write_all.
 */
#include "platform/process_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace movane::platform {

struct CancelToken::State {
  PipeEnd event;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) std::abort();  // without it no wait could be abandoned safely
  state_->event = PipeEnd(fd);
}

void CancelToken::cancel() const {
  std::uint64_t one = 1;
  // The counter only grows; a full counter still reads as signalled.
  [[maybe_unused]] ssize_t n = ::write(state_->event.get(), &one, sizeof one);
}

bool CancelToken::cancelled() const {
  pollfd p{state_->event.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int CancelToken::fd() const { return state_->event.get(); }

std::string system_error_text(int err) {
  char buffer[256];
  // This strerror_r returns its text, which may lie outside buffer, so the returned pointer is
  // used.
  return std::string(::strerror_r(err, buffer, sizeof buffer));
}

// Needs a non-blocking descriptor: a blocking write() would wait where the token cannot reach it.
Status PipeWriter::write_all(std::string_view bytes) {
  if (!fd_.valid()) return fail(system_error_text(EBADF));
  while (!bytes.empty()) {
    if (cancel_.cancelled()) return fail(system_error_text(EPIPE));
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(system_error_text(errno));
    pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {cancel_.fd(), POLLIN, 0}};
    // Which descriptor woke the poll is not examined; the next round finds out by checking the
    // token and writing again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace movane::platform
