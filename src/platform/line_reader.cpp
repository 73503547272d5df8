/*
 * Splits a pipe's byte stream into bounded lines. fill() hands out a view into the reader's own
 * buffer and reads again only once consume() has used it up, so read_bounded_line copies a piece,
 * consumes it, then asks for more. An empty view stands for both end of stream and cancellation,
 * while failures travel as error results.
 */
#include "platform/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace movane::platform {

BufferedReader::BufferedReader(PipeEnd fd, CancelToken cancel, std::size_t capacity)
    : fd_(std::move(fd)), cancel_(std::move(cancel)), buffer_(capacity) {}

Result<std::string_view> BufferedReader::fill() {
  // Bytes already buffered are handed out before the token is looked at, even after a cancel.
  if (start_ < end_) return std::string_view(buffer_.data() + start_, end_ - start_);
  start_ = end_ = 0;
  while (true) {
    if (cancel_.cancelled()) return std::string_view();
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {cancel_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (fds[1].revents & POLLIN) return std::string_view();
    // A hang-up sets revents without POLLIN, so any event leads to read(), which then answers 0
    // for the end.
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(system_error_text(errno));
    }
    end_ = static_cast<std::size_t>(n);
    return std::string_view(buffer_.data(), end_);
  }
}

Result<std::optional<std::string>> read_bounded_line(BufferedReader& reader) {
  std::string line;
  bool too_long = false;
  while (true) {
    std::string_view chunk = TRY(reader.fill());
    if (chunk.empty()) {
      if (too_long) return fail(kLineTooLong);
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    std::size_t newline = chunk.find('\n');
    std::size_t take = newline == std::string_view::npos ? chunk.size() : newline + 1;
    // Checked before appending: with 1048570 bytes held, 6 more fit and 7 make the line too long.
    if (!too_long && line.size() + take > kMaxLineBytes) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!too_long) line.append(chunk.substr(0, take));
    reader.consume(take);
    if (newline != std::string_view::npos) {
      if (too_long) return fail(kLineTooLong);
      return std::optional<std::string>(std::move(line));
    }
  }
}

}  // namespace movane::platform
