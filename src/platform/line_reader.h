#pragma once
// Buffered reading of a child's output, one bounded line at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::platform {

// Longest line of agent output handed on, counting its newline.
inline constexpr std::size_t kMaxLineBytes = 1048576;
inline constexpr const char* kLineTooLong = "Agent output exceeded the message limit";

// Reads through a fixed buffer. A cancelled token reads as the end of the stream, so a
// pipe held open by a process outside our control can never keep a reader waiting.
class BufferedReader {
 public:
  BufferedReader(PipeEnd fd, CancelToken cancel, std::size_t capacity = 8192);

  // Bytes available in the buffer after filling it if empty; empty at the end of stream.
  Result<std::string_view> fill();
  void consume(std::size_t n) { start_ += n; }
  const CancelToken& cancel_token() const { return cancel_; }

 private:
  PipeEnd fd_;
  CancelToken cancel_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// One line with its newline (the last line of the stream may lack it), or nullopt at the
// end of the stream. A line over kMaxLineBytes is read to its end, dropped and refused.
Result<std::optional<std::string>> read_bounded_line(BufferedReader& reader);

}  // namespace movane::platform
