// Linux pseudo-terminals: the controlling side, its reader and writer, and the wake-up
// eventfd that ends both when the terminal is closed.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/pty.h"

namespace movane::platform {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Once signalled it stays readable, so every poller sees the close, now or later.
class WakeFd {
 public:
  // The wake-up is shared by the pty, its reader and its writer through shared_ptr, so the eventfd
  // stays open until the last of them is gone.
  explicit WakeFd(OwnedFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  void signal() {
    uint64_t one = 1;
    // Adding 1 makes the eventfd readable. No code here reads the counter back to zero, which is
    // why one signal reaches late pollers too. Only an interrupted write is repeated.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  OwnedFd fd_;
};

Result<OwnedFd> dup_cloexec(int fd) {
  // The copy gets close-on-exec in the same call, so a fork on another thread cannot catch it
  // without the flag. It shares the master's open file description, and with it the O_NONBLOCK set
  // in open_pty.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(errno_text(errno));
  return OwnedFd(copy);
}

// An error or hang-up on the eventfd counts as a close as well, so a poller does not spin on it.
bool woken(const pollfd& wake) { return (wake.revents & (POLLIN | POLLERR | POLLHUP)) != 0; }

class UnixPtyReader final : public PtyReader {
 public:
  UnixPtyReader(OwnedFd fd, std::shared_ptr<WakeFd> wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}

  // Returns 0 for the end of output. Until the close it waits without a timeout; afterwards it
  // drains, ending after 50 ms of silence or once the drain limit is reached.
  Result<size_t> read(char* buffer, size_t size) override {
    for (;;) {
      // The limit is checked before a read, not within it, so the last buffer may overshoot: with
      // 1048575 bytes drained, a full 4096-byte read is still delivered.
      if (draining_ && drained_ >= kDrainLimit) return size_t{0};
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
      // While draining, the wake-up fd is left out: it stays readable, so poll() would return at
      // once and the idle timeout would never run.
      int ready = ::poll(fds, draining_ ? 1 : 2, draining_ ? kDrainIdleMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
      }
      if (ready == 0) return size_t{0};
      if (!draining_ && woken(fds[1])) {
        // Closed: take what is already there, then stop, even when a background job
        // still holds the terminal open.
        draining_ = true;
        continue;
      }
      if (fds[0].revents == 0) continue;
      ssize_t got = ::read(fd_.get(), buffer, size);
      if (got > 0) {
        // A program writing line by line leaves a few lines per read; what has arrived since
        // goes into the same buffer, so a flood costs fewer wake-ups on both sides.
        size_t taken = static_cast<size_t>(got);
        while (taken < size) {
          ssize_t more = ::read(fd_.get(), buffer + taken, size - taken);
          // The descriptor does not block, so this ends with EAGAIN once the terminal is empty. An
          // error is not reported here, because the bytes already taken must be returned first.
          if (more <= 0) break;
          taken += static_cast<size_t>(more);
        }
        if (draining_) drained_ += taken;
        return taken;
      }
      if (got == 0) return size_t{0};
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == EIO) return size_t{0};  // every holder of the terminal let go
      return fail(errno_text(errno));
    }
  }

 private:
  static constexpr int kDrainIdleMs = 50;
  static constexpr size_t kDrainLimit = 1 << 20;
  OwnedFd fd_;
  std::shared_ptr<WakeFd> wake_;
  // Set once and never cleared; drained_ counts only bytes delivered after that point.
  bool draining_ = false;
  size_t drained_ = 0;
};

class UnixPtyWriter final : public PtyWriter {
 public:
  UnixPtyWriter(OwnedFd fd, std::shared_ptr<WakeFd> wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}

  // A write may accept only part: if 4 of 10 bytes go in, the loop continues with the other 6. On
  // failure, an earlier part may already have reached the terminal.
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
      if (put > 0) {
        bytes.remove_prefix(static_cast<size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN) return fail(errno == EIO ? "Terminal has exited" : errno_text(errno));
      TRY(wait_writable());
    }
    return {};
  }

 private:
  Status wait_writable() {
    for (;;) {
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_->fd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return fail(errno_text(errno));
      // Checked before writability, so a close wins when both are reported.
      if (woken(fds[1])) return fail("Terminal has exited");
      // An error or hang-up also counts as ready: the next write() in write_all then fails and
      // supplies the actual errno.
      if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) return {};
    }
  }

  OwnedFd fd_;
  std::shared_ptr<WakeFd> wake_;
};

// Reader and writer own duplicates of the master and may outlive this object. Closing the master
// alone would therefore not end them; the shared wake-up does.
class UnixPty final : public Pty {
 public:
  UnixPty(OwnedFd master, std::shared_ptr<WakeFd> wake) : master_(std::move(master)), wake_(std::move(wake)) {}
  ~UnixPty() override { close(); }

  Result<std::unique_ptr<PtyReader>> reader() override {
    OwnedFd fd = TRY(dup_cloexec(master_.get()));
    return std::unique_ptr<PtyReader>(std::make_unique<UnixPtyReader>(std::move(fd), wake_));
  }

  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (writer_taken_) return fail("The terminal's writer was already taken");
    OwnedFd fd = TRY(dup_cloexec(master_.get()));
    // Set only after the duplication succeeded, so a failed attempt leaves the writer available.
    writer_taken_ = true;
    return std::unique_ptr<PtyWriter>(std::make_unique<UnixPtyWriter>(std::move(fd), wake_));
  }

  Status resize(PtySize size) override {
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return fail(errno_text(errno));
    return {};
  }

  void close() override {
    // Makes a second close harmless, as when the destructor follows an explicit call.
    if (!master_.valid()) return;
    wake_->signal();
    master_.reset();
  }

 private:
  OwnedFd master_;
  std::shared_ptr<WakeFd> wake_;
  bool writer_taken_ = false;
};

Status set_utf8_input(int slave) {
  termios mode{};
  if (::tcgetattr(slave, &mode) < 0) return fail(errno_text(errno));
  // Lets the kernel's line editing erase a whole UTF-8 character instead of one byte.
  mode.c_iflag |= IUTF8;
  if (::tcsetattr(slave, TCSANOW, &mode) < 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

Result<PtyPair> open_pty(PtySize size) {
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return fail(errno_text(errno));
  // The slave cannot be opened until the master has been unlocked.
  if (::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0) return fail(errno_text(errno));
  char name[128];
  // ptsname_r returns the error number itself, hence code and not errno.
  if (int code = ::ptsname_r(master.get(), name, sizeof name); code != 0) return fail(errno_text(code));
  OwnedFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return fail(errno_text(errno));
  TRY(set_utf8_input(slave.get()));
  // Reader and writer wait in poll() next to the wake-up fd, never in read() or write().
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail(errno_text(errno));
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return fail(errno_text(errno));

  auto pty = std::make_unique<UnixPty>(std::move(master), std::make_shared<WakeFd>(std::move(wake)));
  // Sized before the pair is handed out, so a program started on it sees the right dimensions from
  // the beginning.
  TRY(pty->resize(size));
  return PtyPair{std::move(pty), std::make_unique<PtySlave>(std::move(slave), name)};
}

}  // namespace movane::platform
