// Starting a program on a pseudo-terminal. The preparation (program lookup, argument and
// environment arrays, spawn attributes) is done before anything starts; the process object
// only waits and kills.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/path_lookup.h"
#include "platform/path_text.h"
#include "platform/pty.h"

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
    if (value) env[name] = *value;
    else env.erase(name);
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
  if (holds_nul(command.program()) || holds_nul(command.cwd()) || holds_nul(command.argv0().value_or("")))
    return true;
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

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child becomes a session leader first; opening the terminal device without O_NOCTTY
  // then makes it the controlling terminal (the kernel's TIOCSCTTY on first open).
  int configure(const PtySlave& slave, const std::string& cwd) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = 0;
    rc = rc ? rc : ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = rc ? rc : ::posix_spawnattr_setsigdefault(&attr_, &all);  // SIGPIPE is ignored here, not there
    rc = rc ? rc : ::posix_spawnattr_setsigmask(&attr_, &none);
    rc = rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, 0, slave.path().c_str(), O_RDWR, 0);
    rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, 0, 1);
    rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, 0, 2);
    rc = rc ? rc : ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (!cwd.empty()) rc = rc ? rc : ::posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str());
    return rc;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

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
  SpawnAttributes spawn;
  if (int rc = spawn.configure(slave, command.cwd()); rc != 0) return fail(errno_text(rc));
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, plan.program.c_str(), spawn.actions(), spawn.attr(), plan.argv.data(), plan.envp.data());
  if (rc != 0) return fail(command.program() + ": " + errno_text(rc));
  return std::unique_ptr<PtyProcess>(std::make_unique<UnixPtyProcess>(pid));
}

}  // namespace movane::platform
