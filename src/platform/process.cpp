/*
 * Starts children by fork and exec, tracks their end and kills their process groups.
 * spawn_process_here prepares arguments, environment and pipes before the fork, because the child
 * may not allocate memory afterwards. A close-on-exec report pipe carries the errno of a failed
 * step back to the parent, and end of file means that none was reported. From then on Child owns
 * the pid, and a filled status_ marks it as reaped, after which no signal is sent to it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/child_groups.h"
#include "platform/path_text.h"
#include "platform/spawn_thread.h"

extern char** environ;

namespace movane::platform {
namespace {

struct PipePair {
  PipeEnd read, write;
};

// Keeps a descriptor off 0, 1 and 2, so that setting up the child's standard streams
// never overwrites another of its sources (this process may run with any of them closed).
Result<PipeEnd> above_stdio(int fd) {
  // Owning fd from the start closes the low number on return once it has been duplicated: 1 may
  // become 3, and 1 is then closed.
  PipeEnd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(system_error_text(errno));
  return PipeEnd(moved);
}

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  // Owned before the first TRY, so that a failure on the read end does not leak the write end.
  PipeEnd write(fds[1]);
  PipeEnd read = TRY(above_stdio(fds[0]));
  write = TRY(above_stdio(write.release()));
  return PipePair{std::move(read), std::move(write)};
}

Status set_nonblocking(const PipeEnd& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error_text(errno));
  return {};
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& entry : options.env) {
    const std::string& name = entry.first;
    // Earlier values go before the new one is added, so the last edit of a name wins: A=1 then A=2
    // leaves a single A=2.
    std::erase_if(vars, [&](const auto& v) { return v.first == name; });
    if (entry.second) vars.emplace_back(name, *entry.second);
  }
  std::vector<std::string> out;
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into texts, which must stay alive and unchanged until exec. The closing
// nullptr is how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// An exit with 3 gives code 3 and signal 0; a death by SIGKILL gives no code and signal 9.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const char* program, char** argv, char** envp, const char* cwd, const int stdio[3],
                             int report, pid_t parent) {
  ::setsid();
  // Dies with us; if we died before this call, our orphaned child has another parent already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  // dup2 leaves close-on-exec off on the copy, so streams 0 to 2 survive exec while the originals
  // close.
  for (int i = 0; i < 3; ++i) {
    if (::dup2(stdio[i], i) < 0) goto failed;
  }
  {
    // Dispositions set to "ignore" survive exec; the child starts with the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // A blocked signal mask also survives exec, so it is emptied as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  // Done before exec, so a relative program path is resolved against the new directory.
  if (cwd && ::chdir(cwd) != 0) goto failed;
  ::execve(program, argv, envp);
failed:
  // Saved first, because write() may change errno.
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

namespace {

bool any_nul(const SpawnOptions& options) {
  if (holds_nul(options.program) || (options.cwd && holds_nul(*options.cwd))) return true;
  for (const auto& a : options.args)
    if (holds_nul(a)) return true;
  for (const auto& [name, value] : options.env)
    if (holds_nul(name) || (value && holds_nul(*value))) return true;
  return false;
}

}  // namespace

Result<Child> spawn_process_here(const SpawnOptions& options) {
  // exec would cut such an argument short: the child would run with something else.
  if (any_nul(options)) return fail(system_error_text(EINVAL));
  std::vector<std::string> argv_text{options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_text = build_environment(options);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (opened < 0) return fail(system_error_text(errno));
  PipeEnd null_end = TRY(above_stdio(opened));
  int null_fd = null_end.get();

  PipePair in, out, err;
  if (options.in == Stdio::Pipe) in = TRY(make_pipe());
  if (options.out == Stdio::Pipe) out = TRY(make_pipe());
  if (options.err == Stdio::Pipe) err = TRY(make_pipe());
  PipePair report = TRY(make_pipe());

  // An end that was not asked for is still invalid here and falls back to /dev/null.
  int stdio[3] = {in.read.valid() ? in.read.get() : null_fd, out.write.valid() ? out.write.get() : null_fd,
                  err.write.valid() ? err.write.get() : null_fd};
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

  // Taken before the fork, so the child can compare it with getppid() and notice that its parent
  // is already gone.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(system_error_text(errno));
  if (pid == 0) exec_child(argv[0], argv.data(), envp.data(), cwd, stdio, report.write.get(), parent);

  // Recorded before the Child exists, since reaping it reports the end of the same group.
  child_group_started(pid);
  Child child(pid);
  // The parent's own copy would keep the pipe open, and the read below would never see end of file
  // after a successful exec.
  report.write.reset();
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_errno) {
    // The child that failed to exec is about to exit by itself, so waiting is enough to reap it.
    auto ignored = child.wait();
    (void)ignored;
    return fail(system_error_text(exec_errno));
  }
  if (in.write.valid()) {
    // Only the parent's end changes; the child's standard input is a separate open description and
    // stays blocking.
    TRY(set_nonblocking(in.write));
    child.stdin_ = std::move(in.write);
  }
  if (out.read.valid()) child.stdout_ = std::move(out.read);
  if (err.read.valid()) child.stderr_ = std::move(err.read);
  return child;
}

Result<Child> spawn_process(const SpawnOptions& options) {
  std::optional<Result<Child>> spawned;
  // The parent-death signal follows the thread that forked, so that thread has to outlive the
  // child. The result is written by reference, so the call must not return before the lambda has
  // run.
  run_on_spawn_thread([&] { spawned.emplace(spawn_process_here(options)); });
  return std::move(*spawned);
}

// The source is left with pid -1, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Takes over the current child, which is killed and reaped when this block ends.
    Child old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0 || status_) return;
  // Killing comes first, or the wait below could last as long as the child chooses to run.
  kill_process_tree();
  auto ignored = wait();
  (void)ignored;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(system_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode(raw);
  child_group_ended(pid_);
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(system_error_text(errno));
  status_ = decode(raw);
  child_group_ended(pid_);
  return *status_;
}

Status Child::wait_for_exit_unreaped() const {
  if (status_) return {};
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place and status_ empty, so kill_process_tree still acts and
  // wait() can still collect the status.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  return {};
}

// The group exists only after the child has run setsid(), so the second kill reaches a child that
// has not got that far.
void Child::kill_process_tree() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void Child::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
}

// The setting holds for the whole process and passes through fork, which is why exec_child
// restores the default.
void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace movane::platform
