/*
 * Runs shell scripts on a pseudo-terminal and checks what comes back through the master side. The
 * start helper opens the pair, takes a reader, spawns the program on the slave and releases the
 * parent's slave, and most tests then read until the output ends. Reads and writes may block, so
 * the tests of close() run them on a second thread and check that they are stuck before closing
 * the master. Output passes through the terminal's own processing, so a newline arrives as "\r\n".
 */
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace movane::platform {
namespace {

using namespace std::chrono_literals;

struct Started {
  PtyPair pair;
  std::unique_ptr<PtyProcess> process;
  std::unique_ptr<PtyReader> reader;
};

Started start(PtyCommand command, PtySize size = {80, 24}) {
  auto pair = open_pty(size);
  EXPECT_TRUE(pair.ok()) << pair.error();
  auto reader = pair->master->reader();
  EXPECT_TRUE(reader.ok());
  auto process = spawn_on_pty(*pair->slave, command);
  EXPECT_TRUE(process.ok()) << process.error();
  // As long as the parent keeps the slave open, the master sees no end of output after the program
  // exits, and read_all would hang.
  pair->slave->release();
  return Started{std::move(*pair), std::move(*process), std::move(*reader)};
}

PtyCommand sh(const std::string& script) {
  PtyCommand command("sh");
  command.arg("-c");
  command.arg(script);
  return command;
}

std::string read_all(PtyReader& reader) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = reader.read(buf, sizeof buf);
    // An error counts as the end too, so callers can't tell the two apart from the returned text.
    if (!got.ok() || *got == 0) return out;
    out.append(buf, *got);
  }
}

// Reads until the output holds `text` (or ends); answers all that was read.
std::string read_until(PtyReader& reader, const std::string& text) {
  // Text can be split over several reads, so the search covers all that has been gathered, not
  // just the last chunk. The result may run past the wanted text.
  std::string out;
  char buf[4096];
  while (out.find(text) == std::string::npos) {
    auto got = reader.read(buf, sizeof buf);
    if (!got.ok() || *got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

TEST(Pty, OutputEndsWithTheProgramAndGivesItsExitCode) {
  auto t = start(sh("printf 'hello'; exit 3"));
  EXPECT_EQ(read_all(*t.reader), "hello");
  auto code = t.process->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3u);
}

// Each read takes what has arrived since, on top of what it was woken for: a program writing line
// by line still reaches the reader whole and in order, and no read goes past its buffer.
TEST(Pty, LineByLineOutputArrivesWholeAndInOrderThroughSmallBuffers) {
  for (size_t size : {size_t{7}, size_t{4096}, size_t{16384}}) {
    auto t = start(sh("i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done"));
    std::string out;
    // The extra byte is a guard: it must still be '#' after a read limited to size.
    std::vector<char> buf(size + 1, '#');
    for (;;) {
      auto got = t.reader->read(buf.data(), size);
      ASSERT_TRUE(got.ok()) << got.error();
      if (*got == 0) break;
      ASSERT_LE(*got, size);
      ASSERT_EQ(buf[size], '#') << "a read wrote past its buffer";
      out.append(buf.data(), *got);
    }
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(out, expected) << "buffer of " << size;
  }
}

TEST(Pty, ProgramRunsAsSessionLeaderOnItsControllingTerminal) {
  // The parts are chained with &&, so "ctty-ok" appears only if the shell's session ID is its own
  // process ID and a terminal is on its input. Opening /dev/tty works only for a process with a
  // controlling terminal.
  auto t = start(sh("test \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" && tty && echo ctty-ok < /dev/tty"));
  std::string out = read_all(*t.reader);
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find("ctty-ok"), std::string::npos) << out;
}

TEST(Pty, SizeAtOpenAndAfterResizeIsSeenByStty) {
  // The size is given as columns then rows, while stty prints rows first: {100, 30} shows as "30
  // 100".
  auto t = start(sh("stty size; read line; stty size"), {100, 30});
  auto writer = t.pair.master->take_writer();
  ASSERT_TRUE(writer.ok());
  // The resize comes once the first size is printed, however long the shell takes to start.
  std::string out = read_until(*t.reader, "30 100");
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  ASSERT_TRUE(t.pair.master->resize({132, 50}).ok());
  // The newline releases the script's read, so the second stty runs after the resize is in place.
  ASSERT_TRUE((*writer)->write_all("\n").ok());
  out = read_all(*t.reader);
  EXPECT_NE(out.find("50 132"), std::string::npos) << out;
}

TEST(Pty, CommandWorkingDirectoryArgumentsAndEnvironmentEdits) {
  ::setenv("MOVANE_PTY_GONE", "still-here", 1);
  PtyCommand command = sh("pwd; echo \"$1|$MOVANE_PTY_SET|${MOVANE_PTY_GONE-unset}\"");
  // After the script, sh -c takes the next argument as $0, so "first arg" becomes $1. Its space
  // shows that arguments aren't split again.
  command.arg("argv0");
  command.arg("first arg");
  command.cwd("/tmp");
  command.env_set("MOVANE_PTY_SET", "yes");
  command.env_remove("MOVANE_PTY_GONE");
  auto t = start(command);
  std::string out = read_all(*t.reader);
  EXPECT_NE(out.find("/tmp\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first arg|yes|unset"), std::string::npos) << out;
  ::unsetenv("MOVANE_PTY_GONE");
}

TEST(Pty, KillGivesExitCodeOneAndEndsTheOutput) {
  auto t = start(sh("echo started; sleep 100"));
  auto killer = t.process->killer();
  char buf[64];
  // Waiting for the first output makes sure that the script is running before it is killed.
  ASSERT_TRUE(t.reader->read(buf, sizeof buf).ok());
  ASSERT_TRUE(killer->kill().ok());
  auto code = t.process->wait();
  ASSERT_TRUE(code.ok());
  // A killed program is reported as plain code 1, without the signal number.
  EXPECT_EQ(*code, 1u);
  read_all(*t.reader);
  EXPECT_TRUE(killer->kill().ok()) << "a kill after reaping does nothing";
}

TEST(Pty, CloseEndsTheReaderWhileABackgroundJobHoldsTheTerminal) {
  // The background job keeps the terminal open, so no EIO ever comes on its own.
  auto t = start(sh("trap '' HUP; sleep 10 & echo ready; exit 0"));
  char buf[64];
  ASSERT_TRUE(t.reader->read(buf, sizeof buf).ok());
  // The shell is gone by now, but the sleep inherited the ignored hang-up and lives on.
  EXPECT_EQ(*t.process->wait(), 0u);
  auto reading = std::async(std::launch::async, [&] { return read_all(*t.reader); });
  EXPECT_EQ(reading.wait_for(300ms), std::future_status::timeout);
  t.pair.master->close();
  // The job would let go of the terminal after 10 seconds, later than these waits allow, so a
  // reader that ends in time was ended by close().
  EXPECT_EQ(reading.wait_for(5s), std::future_status::ready);
}

TEST(Pty, CloseFreesAWriterBlockedOnAProgramThatDoesNotRead) {
  auto t = start(sh("stty raw -echo; echo ready; sleep 30"));
  char buf[64];
  // "ready" is printed after stty, so once it is read the terminal is in raw mode with echo off.
  ASSERT_TRUE(t.reader->read(buf, sizeof buf).ok());
  auto writer = t.pair.master->take_writer();
  ASSERT_TRUE(writer.ok());
  auto writing = std::async(std::launch::async, [&] { return (*writer)->write_all(std::string(1 << 20, 'x')); });
  // Still waiting after 300 ms shows that the 1 MiB write has filled the terminal's buffer and is
  // blocked.
  EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout);
  t.pair.master->close();
  ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(writing.get().error(), "Terminal has exited");
}

TEST(Pty, MissingProgramIsASpawnError) {
  auto pair = open_pty({80, 24});
  ASSERT_TRUE(pair.ok());
  // One name is a path and the other is looked up in PATH; both give the same text behind the
  // program's name. The second spawn reuses the slave after the first has failed.
  for (const char* program : {"/nonexistent/prog", "movane-no-such-program"}) {
    auto process = spawn_on_pty(*pair->slave, PtyCommand(program));
    ASSERT_FALSE(process.ok());
    EXPECT_EQ(process.error(), std::string(program) + ": No such file or directory");
  }
}

}  // namespace
}  // namespace movane::platform
