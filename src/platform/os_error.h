#pragma once
// System error texts and small file helpers shared by every subsystem.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace movane::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// A file descriptor closed when dropped.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The whole content of a file, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace movane::platform
