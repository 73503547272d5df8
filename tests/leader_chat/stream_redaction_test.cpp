// The token never survives a cut: in the error stream, in streamed Kiro replies and tool rows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "chat_env.h"
#include "leader_chat/supervisor.h"

namespace movane::leader_chat {
namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

// Writes from a second thread, because a write blocks once the pipe is full and nobody reads.
// Closing the write end gives the collector its end of stream, and the join comes after the
// collector has returned.
std::string collect(const std::string& written) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&, fd = fds[1]] {
    std::size_t at = 0;
    while (at < written.size()) {
      ssize_t n = ::write(fd, written.data() + at, written.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  platform::CancelToken cancel;
  std::string text = collect_stderr(platform::PipeEnd(fds[0]), cancel, kToken);
  writer.join();
  return text;
}

TEST(CollectStderr, TokenAcrossTheKeptLimitLeavesNoPiece) {
  // With 8000 characters kept, a cut there would leave 10 characters of the token, then 1, then
  // none; in the last case the 32 characters end exactly at the limit.
  struct Case {
    std::size_t before;
  } cases[] = {{7990}, {7999}, {8000}, {7968}};
  for (const auto& c : cases) {
    std::string text = collect(std::string(c.before, 'e') + kToken + std::string(20000, 'z'));
    EXPECT_EQ(text.find("0011"), std::string::npos) << c.before;
    EXPECT_LE(text.size(), 8000u + kToken.size()) << "the stream is drained, not kept";
  }
  EXPECT_EQ(collect("bad " + kToken + "\n"), "bad [redacted]\n");
}

TEST(CollectStderr, NoticeQuotesTheFirst2000Characters) {
  // Ten times what the notice may quote, so the notice has to make its own, shorter cut.
  std::string text = collect(std::string(20000, 'q'));
  EXPECT_EQ(failure_notice("Claude Code", text),
            "Claude Code could not complete the response. " + std::string(2000, 'q'));
  EXPECT_EQ(failure_notice("Codex", ""), "Codex could not complete the response. ");
}

}  // namespace
}  // namespace movane::leader_chat
