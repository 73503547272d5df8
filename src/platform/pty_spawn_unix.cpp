// Starting a program on a pseudo-terminal. The preparation (program lookup, argument and
// environment arrays) is done before anything starts; the process object
// only waits and kills.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/child_groups.h"
#include "platform/path_lookup.h"
#include "platform/path_text.h"
#include "platform/pty.h"
#include "platform/spawn_thread.h"

extern char** environ;

namespace movane::platform {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name without a slash is looked up in the absolute entries of the child's PATH.
std::optional<std::string> resolve_program(const std::string& program, const std::string& path_value) {
  if (program.find('/') != std::string::npos) return program;
  for (const auto& dir : absolute_path_entries(path_value)) {
    std::string candidate = join_path(dir, program);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::map<std::string, std::string> child_environment(const PtyCommand& command) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : command.env_edits()) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  return env;
}

// Owns the strings behind the argv and envp arrays handed to posix_spawn.
struct SpawnPlan {
  std::string program;
  std::vector<std::string> argv_text;
  std::vector<std::string> envp_text;
  std::vector<char*> argv;
  std::vector<char*> envp;

  void seal() {
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envp_text) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

bool any_nul(const PtyCommand& command) {
  if (holds_nul(command.program()) || holds_nul(command.cwd()) || holds_nul(command.argv0().value_or(""))) return true;
  for (const auto& a : command.args())
    if (holds_nul(a)) return true;
  for (const auto& [name, value] : command.env_edits())
    if (holds_nul(name) || (value && holds_nul(*value))) return true;
  return false;
}

Result<SpawnPlan> prepare(const PtyCommand& command) {
  // exec would cut such an argument short: the child would run with something else.
  if (any_nul(command)) return fail(errno_text(EINVAL));
  auto env = child_environment(command);
  auto path_entry = env.find("PATH");
  auto program = resolve_program(command.program(), path_entry == env.end() ? "" : path_entry->second);
  if (!program) return fail(command.program() + ": " + errno_text(ENOENT));
  SpawnPlan plan;
  plan.program = *program;
  plan.argv_text.push_back(command.argv0().value_or(command.program()));
  for (const auto& a : command.args()) plan.argv_text.push_back(a);
  for (const auto& [name, value] : env) plan.envp_text.push_back(name + "=" + value);
  plan.seal();
  return plan;
}

// Runs in the forked child: only async-signal-safe calls from here to exec. The child leads a
// session; opening the terminal device then makes it the controlling terminal.
[[noreturn]] void exec_on_pty(const SpawnPlan& plan, const char* slave, const char* cwd, int report, pid_t parent) {
  ::setsid();
  // Dies with us; if we died before this call, our orphaned child has another parent already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  int fd = ::open(slave, O_RDWR);
  if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) goto failed;
  for (int i = 0; i < 3; ++i)
    if (::dup2(fd, i) < 0) goto failed;
  if (fd > 2) ::close(fd);
  // Nothing else of ours reaches the program; the report pipe closes itself at exec.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  {
    // SIGPIPE is ignored here, not there; handlers and the mask start afresh.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  if (cwd && ::chdir(cwd) != 0) goto failed;
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
failed:
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// Forks on the calling thread; the error number when the program could not be started.
Result<pid_t> fork_on_pty(const SpawnPlan& plan, const PtySlave& slave, const std::string& cwd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  OwnedFd read_end(fds[0]);
  // Above the standard streams, which the child overwrites first.
  OwnedFd write_end(fds[1] > 2 ? fds[1] : ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3));
  if (fds[1] <= 2) ::close(fds[1]);
  if (!write_end) return fail(errno_text(errno));
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(errno_text(errno));
  if (pid == 0) exec_on_pty(plan, slave.path().c_str(), cwd.empty() ? nullptr : cwd.c_str(), write_end.get(), parent);
  child_group_started(pid);
  write_end.reset();
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_errno) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_group_ended(pid);
    return fail(errno_text(exec_errno));
  }
  return pid;
}

// Shared by the process and its killers: a kill is only sent while the process is unreaped.
struct ReapState {
  pid_t pid;
  std::mutex lock;
  bool reaped = false;
};

class UnixPtyKiller final : public PtyKiller {
 public:
  explicit UnixPtyKiller(std::shared_ptr<ReapState> state) : state_(std::move(state)) {}
  Status kill() override {
    std::lock_guard guard(state_->lock);
    if (state_->reaped) return {};
    int group = ::kill(-state_->pid, SIGKILL);
    int leader = ::kill(state_->pid, SIGKILL);
    if (group < 0 && leader < 0 && errno != ESRCH) return fail(errno_text(errno));
    return {};
  }

 private:
  std::shared_ptr<ReapState> state_;
};

uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  return 1;  // ended by a signal
}

class UnixPtyProcess final : public PtyProcess {
 public:
  explicit UnixPtyProcess(pid_t pid) : state_(std::make_shared<ReapState>()) { state_->pid = pid; }
  ~UnixPtyProcess() override {
    // A process nobody waited for is ended and reaped rather than left as a zombie.
    if (!state_->reaped) {
      (void)UnixPtyKiller(state_).kill();
      (void)wait();
    }
  }

  pid_t pid() const override { return state_->pid; }

  Result<uint32_t> wait() override {
    // Wait without reaping, so a concurrent kill still targets our own process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) return fail(errno_text(errno));
    }
    std::lock_guard guard(state_->lock);
    if (state_->reaped) return fail("The process was already reaped");
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(state_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
    child_group_ended(state_->pid);
    if (got < 0) return fail(errno_text(errno));
    return exit_code_of(status);
  }

  std::unique_ptr<PtyKiller> killer() override { return std::make_unique<UnixPtyKiller>(state_); }

 private:
  std::shared_ptr<ReapState> state_;
};

}  // namespace

Result<std::unique_ptr<PtyProcess>> spawn_on_pty(const PtySlave& slave, const PtyCommand& command) {
  SpawnPlan plan = TRY(prepare(command));
  std::optional<Result<pid_t>> forked;
  run_on_spawn_thread([&] { forked.emplace(fork_on_pty(plan, slave, command.cwd())); });
  if (!forked->ok()) return fail(command.program() + ": " + forked->error());
  pid_t pid = **forked;
  return std::unique_ptr<PtyProcess>(std::make_unique<UnixPtyProcess>(pid));
}

}  // namespace movane::platform
