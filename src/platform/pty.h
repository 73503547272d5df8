#pragma once
// Pseudo-terminals: open one with a size, start a program on it as session leader with the
// terminal as its controlling terminal, read its output, write its input, resize it, and end it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/owned_fd.h"
#include "platform/result.h"

namespace movane::platform {

struct PtySize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// A program to start on a terminal. The environment starts from the process environment;
// single variables are set or removed, the last edit of a name winning.
class PtyCommand {
 public:
  explicit PtyCommand(std::string program) : program_(std::move(program)) {}

  void arg(std::string value) { args_.push_back(std::move(value)); }
  // What the program sees as argv[0] (a leading "-" asks a shell for a login session).
  void argv0(std::string value) { argv0_ = std::move(value); }
  void cwd(std::string dir) { cwd_ = std::move(dir); }
  void env_set(std::string name, std::string value) { env_.emplace_back(std::move(name), std::move(value)); }
  void env_remove(std::string name) { env_.emplace_back(std::move(name), std::nullopt); }

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::optional<std::string>& argv0() const { return argv0_; }
  const std::string& cwd() const { return cwd_; }
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env_edits() const { return env_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::optional<std::string> argv0_;
  std::string cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

// The terminal's output. read() waits for output and answers 0 at the end: the program and
// everything it started let go of the terminal, or the terminal was closed.
class PtyReader {
 public:
  virtual ~PtyReader() = default;
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
};

// The terminal's input. write_all() gives up when the terminal is closed, so a program that
// stops reading cannot hold a writer forever.
class PtyWriter {
 public:
  virtual ~PtyWriter() = default;
  virtual Status write_all(std::string_view bytes) = 0;
};

// Ends a started program and its process group. Safe to call at any time: once the program
// was reaped it does nothing, so a reused process id is never hit.
class PtyKiller {
 public:
  virtual ~PtyKiller() = default;
  virtual Status kill() = 0;
};

// A program started on a terminal.
class PtyProcess {
 public:
  virtual ~PtyProcess() = default;
  virtual pid_t pid() const = 0;
  // Waits for the end and reaps it: the exit status, or 1 when a signal ended it.
  virtual Result<uint32_t> wait() = 0;
  virtual std::unique_ptr<PtyKiller> killer() = 0;
};

// The controlling side of a terminal. Closing it (or dropping it) wakes every reader and
// writer taken from it.
class Pty {
 public:
  virtual ~Pty() = default;
  virtual Result<std::unique_ptr<PtyReader>> reader() = 0;
  // The input writer; there is one, so a second call fails.
  virtual Result<std::unique_ptr<PtyWriter>> take_writer() = 0;
  virtual Status resize(PtySize size) = 0;
  virtual void close() = 0;
};

// The spawning side: the terminal device that programs are started on.
class PtySlave {
 public:
  PtySlave(OwnedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Lets go of the device in this process, so the output ends when the program's side closes.
  void release() { fd_.reset(); }

 private:
  OwnedFd fd_;
  std::string path_;
};

struct PtyPair {
  std::unique_ptr<Pty> master;
  std::unique_ptr<PtySlave> slave;
};

Result<PtyPair> open_pty(PtySize size);

// Starts the command on the terminal as a session leader with the terminal as its
// controlling terminal and its standard input, output and error.
Result<std::unique_ptr<PtyProcess>> spawn_on_pty(const PtySlave& slave, const PtyCommand& command);

}  // namespace movane::platform
