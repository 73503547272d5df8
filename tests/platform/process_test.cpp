/*
 * Tests spawn_process and the Child it returns by running small shell scripts and looking at their
 * output, exit status and surviving processes. Output goes through a BufferedReader that ends when
 * the last writer closes the pipe or a CancelToken fires, and several tests use that end as proof
 * of which processes are gone. Signals and kills take effect asynchronously, so the order of kill,
 * wait and cancel is part of what is tested. PipeWriter is checked in the same way for a child
 * that has ended and for one that doesn't read.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/line_reader.h"

namespace movane::platform {
namespace {

SpawnOptions sh(const std::string& script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.out = Stdio::Pipe;
  return o;
}

// Takes the child's stdout and joins its lines until end of output, so it returns once nothing
// holds the write end any more.
std::string read_all(Child& child) {
  BufferedReader reader(child.take_stdout(), CancelToken());
  std::string all;
  while (true) {
    auto line = read_bounded_line(reader);
    EXPECT_TRUE(line.ok()) << line.error();
    if (!line.ok() || !*line) return all;
    all += **line;
  }
}

// Running, not merely a zombie that nobody has reaped yet.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name sits in parentheses and may itself contain spaces or ")", so the search runs
  // from the back. In "42 (sh) Z 1" the state letter is two characters past the last ")". A
  // process that is gone has no stat file, which leaves the text empty and the answer false.
  auto close = text.rfind(')');
  return close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

TEST(Process, RunsWithWorkingDirectoryAndEnvironmentEdits) {
  ::setenv("MOVANE_TEST_DROP", "x", 1);
  // The ${NAME-unset} form prints "unset" for a variable that doesn't exist but not for an empty
  // one, so the test tells removal from blanking.
  auto o = sh("pwd; echo \"$MOVANE_TEST_SET|${MOVANE_TEST_DROP-unset}\"");
  o.cwd = "/tmp";
  o.env = {{"MOVANE_TEST_SET", "yes"}, {"MOVANE_TEST_DROP", std::nullopt}};
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(read_all(*child), "/tmp\nyes|unset\n");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
}

TEST(Process, ExecFailureCarriesTheSystemText) {
  SpawnOptions o;
  o.program = "/nonexistent/program";
  auto child = spawn_process(o);
  // The failure comes back from spawn_process itself, not as an exit code of the child. A missing
  // working directory is reported the same way below.
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");
  o.program = "/bin/true";
  o.cwd = "/nonexistent-dir";
  child = spawn_process(o);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Process, ChildRunsInItsOwnGroupWithDefaultSigpipe) {
  ignore_sigpipe();
  auto child = spawn_process(sh("ps -o pgid= -p $$; grep SigIgn /proc/self/status"));
  ASSERT_TRUE(child.ok());
  std::string out = read_all(*child);
  // A group leader's group ID equals its process ID. stoi skips the padding ps may print and stops
  // at the line end, leaving the SigIgn line for the next step.
  EXPECT_EQ(std::stoi(out), child->pid());
  // SIGPIPE is bit 13 of the ignored mask: it must not be set in the child.
  auto mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, TryWaitReportsCodeAndSignal) {
  auto child = spawn_process(sh("exit 3"));
  ASSERT_TRUE(child.ok());
  std::optional<ExitStatus> status;
  // try_wait doesn't block: it gives an empty optional while the child still runs, hence the
  // polling.
  while (!status) {
    auto polled = child->try_wait();
    ASSERT_TRUE(polled.ok());
    status = *polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status->code, 3);
  auto sleeper = spawn_process(sh("sleep 30"));
  ASSERT_TRUE(sleeper.ok());
  sleeper->kill();
  auto killed = sleeper->wait();
  ASSERT_TRUE(killed.ok());
  // A child ended by a signal has no exit code, so code stays empty and signal is set instead.
  EXPECT_FALSE(killed->code);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Process, KillTreeEndsBackgroundDescendants) {
  auto child = spawn_process(sh("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child.ok());
  BufferedReader reader(child->take_stdout(), CancelToken());
  auto line = read_bounded_line(reader);
  ASSERT_TRUE(line.ok() && *line);
  // The shell prints the background job's ID through $!, and its own wait keeps it alive until the
  // kill.
  pid_t grandchild = std::stoi(**line);
  ASSERT_TRUE(alive(grandchild));
  child->kill_process_tree();
  ASSERT_TRUE(child->wait().ok());
  // SIGKILL is delivered asynchronously; give it a moment.
  for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(grandchild));
  // End of output here means that no process still holds the write end of the pipe.
  auto rest = read_bounded_line(reader);
  ASSERT_TRUE(rest.ok());
  EXPECT_FALSE(*rest);
}

TEST(Process, CancelWakesAReaderWhosePipeAnEscapedProcessHolds) {
  // setsid puts the grandchild outside the child's group: the group kill misses it.
  auto child = spawn_process(sh("setsid sleep 5 & echo started; wait"));
  ASSERT_TRUE(child.ok());
  CancelToken cancel;
  BufferedReader reader(child->take_stdout(), cancel);
  auto first = read_bounded_line(reader);
  ASSERT_TRUE(first.ok() && *first);
  // This read blocks because the escaped sleep still holds the pipe after the child is reaped.
  // Cancelling must look like a normal end of output, an ok result without a line, and not like an
  // error.
  std::thread reading([&] {
    auto line = read_bounded_line(reader);
    EXPECT_TRUE(line.ok());
    EXPECT_FALSE(line.ok() && *line);
  });
  child->kill_process_tree();
  ASSERT_TRUE(child->wait().ok());
  cancel.cancel();
  reading.join();
}

TEST(Process, ExitSeenUnreapedThenTheGroupKilledReleasesTheReader) {
  // The child ends at once; the background process it leaves keeps the pipe open.
  auto child = spawn_process(sh("sleep 60 & echo $!"));
  ASSERT_TRUE(child.ok());
  BufferedReader reader(child->take_stdout(), CancelToken());
  auto line = read_bounded_line(reader);
  ASSERT_TRUE(line.ok() && *line);
  pid_t left_behind = std::stoi(**line);
  // Leaving the child unreaped keeps its process ID taken, so the group ID can't pass to another
  // process before the group is killed below.
  ASSERT_TRUE(child->wait_for_exit_unreaped().ok());
  ASSERT_TRUE(alive(left_behind));
  child->kill_process_tree();
  auto end = read_bounded_line(reader);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 0);
}

TEST(Process, DroppingAChildEndsItsGroup) {
  pid_t pid;
  {
    auto child = spawn_process(sh("sleep 60"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // There is no polling here: the process must already be gone, or at least a zombie, when the
  // Child's destructor returns.
  EXPECT_FALSE(alive(pid));
}

TEST(PipeWriter, WriteToAnEndedChildFailsWithoutKillingUs) {
  ignore_sigpipe();
  auto o = sh("exit 0");
  o.in = Stdio::Pipe;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  PipeWriter writer(child->take_stdin(), CancelToken());
  // Reaping first makes sure that the reading end of the pipe is closed before the write. With
  // SIGPIPE ignored, the write then fails with an error where the signal would have ended the test
  // program.
  ASSERT_TRUE(child->wait().ok());
  auto written = writer.write_all(std::string(200000, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(PipeWriter, CancelEndsAWriteToAChildThatNeverReads) {
  auto o = sh("sleep 30");
  o.in = Stdio::Pipe;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  CancelToken cancel;
  PipeWriter writer(child->take_stdin(), cancel);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  // One MiB is far more than a pipe holds by default, so the write is stuck when the token fires
  // after 100 ms.
  EXPECT_FALSE(writer.write_all(std::string(1 << 20, 'x')).ok());
  canceller.join();
}

}  // namespace
}  // namespace movane::platform

namespace movane::platform {
namespace {

// A parent running with its standard streams closed hands out descriptors 0 to 2 for
// new pipes; the child must still get each stream where it belongs.
TEST(Process, StreamsArriveWhenTheParentHasNoStandardStreams) {
  // The fork keeps the closed descriptors away from the test program itself. Checks in the copy
  // can't report to the parent's test run, so each failure leaves through _exit with its own code,
  // 10, 12 or 13.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    SpawnOptions o;
    o.program = "/bin/sh";
    // Descriptor 0 must exist in the shell although the options name no input; "open" is printed
    // only if it does.
    o.args = {"-c", "test -e /proc/self/fd/0 && echo open; echo err >&2"};
    o.out = o.err = Stdio::Pipe;
    auto child = spawn_process(o);
    if (!child.ok()) ::_exit(10);
    BufferedReader out(child->take_stdout(), CancelToken());
    BufferedReader err(child->take_stderr(), CancelToken());
    auto line = read_bounded_line(out);
    auto err_line = read_bounded_line(err);
    if (!line.ok() || !*line || **line != "open\n") ::_exit(12);
    if (!err_line.ok() || !*err_line || **err_line != "err\n") ::_exit(13);
    ::_exit(0);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
}  // namespace movane::platform
