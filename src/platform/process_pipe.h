#pragma once
// Owned pipe ends of a child process, and the cancel signal that wakes any wait on them.
#include <memory>
#include <string_view>

#include "platform/owned_fd.h"
#include "platform/result.h"

namespace movane::platform {

// A pipe end is an owned descriptor like any other.
using PipeEnd = OwnedFd;

// Shared by a reader or writer and whoever may have to abandon it: once cancelled,
// every current and later wait through it returns at once. Cancelling cannot fail.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  int fd() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Writes to a child's standard input; a write that cannot proceed waits until the pipe
// drains or the token is cancelled, so a reader-less child cannot hang the writer.
class PipeWriter {
 public:
  PipeWriter() = default;
  PipeWriter(PipeEnd fd, CancelToken cancel) : fd_(std::move(fd)), cancel_(std::move(cancel)) {}

  Status write_all(std::string_view bytes);
  void close() { fd_.reset(); }
  bool is_open() const { return fd_.valid(); }

 private:
  PipeEnd fd_;
  CancelToken cancel_;
};

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace movane::platform
