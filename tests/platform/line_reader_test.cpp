/*
 * Checks read_bounded_line at the edge of kMaxLineBytes and at the end of a stream. A result has
 * three forms: an error for an oversized line, a line with its newline kept, or an empty optional
 * at end of output.
 */
#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace movane::platform {
namespace {

// Feeds bytes through a real pipe from a writer thread.
struct Fed {
  // The write runs on its own thread because a pipe holds a limited amount; writing more than that
  // before reading would block for good.
  explicit Fed(std::string bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    reader.emplace(PipeEnd(fds[0]), CancelToken());
    writer = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      std::string_view rest(bytes);
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(n);
      }
      ::close(fd);
    });
  }
  // The join runs while the reader is still open, so a test must read far enough for the writer to
  // finish.
  ~Fed() { writer.join(); }
  std::optional<BufferedReader> reader;
  std::thread writer;
};

TEST(ReadBoundedLine, LinesAtTheLimitAndBeyond) {
  // The limit includes the newline: this line is exactly kMaxLineBytes long and passes, while the
  // next is one byte over.
  const std::string max_line = std::string(kMaxLineBytes - 1, 'a') + "\n";
  const std::string over = std::string(kMaxLineBytes, 'b') + "\n";
  Fed fed(max_line + over + "next\n" + "tail");
  auto& r = *fed.reader;
  auto first = read_bounded_line(r);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ(**first, max_line);
  auto second = read_bounded_line(r);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Agent output exceeded the message limit");
  // The oversized line is dropped up to its newline, so reading resumes at the following line.
  auto third = read_bounded_line(r);
  ASSERT_TRUE(third.ok() && *third);
  EXPECT_EQ(**third, "next\n");
  auto tail = read_bounded_line(r);
  ASSERT_TRUE(tail.ok() && *tail);
  EXPECT_EQ(**tail, "tail");
  auto end = read_bounded_line(r);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

TEST(ReadBoundedLine, StreamEndingWhileDiscardingIsTheLimitError) {
  Fed fed(std::string(kMaxLineBytes + 10, 'c'));
  auto line = read_bounded_line(*fed.reader);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error(), kLineTooLong);
}

TEST(ReadBoundedLine, EmptyStreamIsEndOfOutput) {
  Fed fed("");
  auto line = read_bounded_line(*fed.reader);
  ASSERT_TRUE(line.ok());
  EXPECT_FALSE(*line);
}

}  // namespace
}  // namespace movane::platform
