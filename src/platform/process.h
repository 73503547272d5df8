#pragma once
// Child processes without a terminal: each starts in a process group of its own so that
// it can be ended together with everything it started.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::platform {

enum class Stdio { Null, Pipe };

struct SpawnOptions {
  std::string program;             // path of the executable; not searched on PATH
  std::vector<std::string> args;   // arguments after the program name
  std::optional<std::string> cwd;  // inherited when absent
  // Applied in order to a copy of this process's environment; nullopt removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
};

struct ExitStatus {
  std::optional<int> code;  // absent when a signal ended the child
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

// A started child. Dropping it ends the child's process group and reaps it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The pipe ends asked for at spawn; each can be taken once.
  PipeEnd take_stdin() { return std::move(stdin_); }
  PipeEnd take_stdout() { return std::move(stdout_); }
  PipeEnd take_stderr() { return std::move(stderr_); }

  // Exit status when the child has ended, without waiting; reaps it then.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits for the child's end and reaps it.
  Result<ExitStatus> wait();
  // Blocks until the child has ended but leaves it unreaped, so that its process group
  // can still be killed safely afterwards (its id stays taken until the reap). Another
  // thread may call kill_process_tree meanwhile; reaping stays with the caller.
  Status wait_for_exit_unreaped() const;
  // SIGKILL to the child's process group, then to the child. Only while the child is
  // not yet reaped, so its id cannot belong to someone else by then.
  void kill_process_tree();
  // SIGKILL to the child alone.
  void kill();

 private:
  friend Result<Child> spawn_process_here(const SpawnOptions& options);
  explicit Child(pid_t pid) : pid_(pid) {}

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  PipeEnd stdin_, stdout_, stderr_;
};

// Starts the child; on failure the error is the system's text of why it could not run.
Result<Child> spawn_process(const SpawnOptions& options);

// Writes to closed pipes must fail with EPIPE instead of ending the process.
void ignore_sigpipe();

}  // namespace movane::platform
