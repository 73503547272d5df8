#include "platform/child_groups.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/leaked.h"
#include "platform/owned_fd.h"
#include "platform/read_fd.h"

namespace movane::platform {
namespace {

struct ProcStat {
  bool zombie = false;
  pid_t pgrp = 0;
  pid_t session = 0;
  std::uint64_t start = 0;
};

std::optional<std::string> read_small_file(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  auto text = read_fd_up_to(fd.get(), 1 << 20);
  if (!text.ok() || !*text) return std::nullopt;
  return **text;
}

bool write_all(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Fields after the command name, which may itself hold spaces and parentheses.
std::optional<ProcStat> read_proc_stat(pid_t pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close_paren = text->rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close_paren + 1));
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  std::string f;
  while (fields.size() < 20 && rest >> f) fields.push_back(f);
  if (fields.size() < 20) return std::nullopt;
  ProcStat s;
  s.zombie = fields[0] == "Z";
  s.pgrp = static_cast<pid_t>(std::strtol(fields[2].c_str(), nullptr, 10));
  s.session = static_cast<pid_t>(std::strtol(fields[3].c_str(), nullptr, 10));
  s.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return s;
}

std::string boot_id() {
  auto id = read_small_file("/proc/sys/kernel/random/boot_id");
  if (!id) return "";
  while (!id->empty() && (id->back() == '\n' || id->back() == ' ')) id->pop_back();
  return *id;
}

// While children live, the record's second line says when this run was last seen alive, once
// a beat, so that the next start knows about when a crash happened.
constexpr auto kBeat = std::chrono::seconds(1);
// A process that started this long after the last beat started after the run had ended: a late
// beat under load must not make our own leftovers look newer than the crash.
constexpr std::uint64_t kCrashSlackSeconds = 5;
constexpr const char* kAlive = "alive ";
constexpr int kAliveDigits = 20;

std::uint64_t ticks_per_second() {
  long hz = ::sysconf(_SC_CLK_TCK);
  return hz > 0 ? static_cast<std::uint64_t>(hz) : 100;
}

// Now, in the clock of process start times: ticks of the boot-time clock.
std::uint64_t now_ticks() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  std::uint64_t hz = ticks_per_second();
  return static_cast<std::uint64_t>(ts.tv_sec) * hz + static_cast<std::uint64_t>(ts.tv_nsec) / (1000000000 / hz);
}

std::string alive_field() {
  char digits[kAliveDigits + 1];
  std::snprintf(digits, sizeof digits, "%0*llu", kAliveDigits, static_cast<unsigned long long>(now_ticks()));
  return digits;
}

struct Records {
  std::mutex mu;
  std::condition_variable children;  // signalled when a child is recorded
  std::string file;                  // empty until take-over
  std::string boot;
  std::map<pid_t, std::uint64_t> live;
};

Records& records() {
  static Records& r = leaked<Records>();
  return r;
}

// Rewritten whole beside itself and renamed over, so a crash never leaves half a record.
// With no child alive there is no file.
void save(const Records& r) {
  if (r.live.empty()) {
    ::unlink(r.file.c_str());
    return;
  }
  std::string text = r.boot + "\n" + kAlive + alive_field() + "\n";
  for (const auto& [pid, start] : r.live) text += std::to_string(pid) + " " + std::to_string(start) + "\n";
  std::string pending = r.file + ".pending";
  OwnedFd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  bool ok = write_all(fd.get(), text);
  fd.reset();
  if (ok) ::rename(pending.c_str(), r.file.c_str());
}

// The beat rewrites only the fixed-width time in place: no new file, no rename.
void beat(const Records& r) {
  OwnedFd fd(::open(r.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  std::string field = alive_field();
  (void)!::pwrite(fd.get(), field.data(), field.size(), static_cast<off_t>(r.boot.size() + 1 + std::strlen(kAlive)));
}

void start_beating() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      Records& r = records();
      std::unique_lock lock(r.mu);
      while (true) {
        r.children.wait(lock, [&] { return !r.live.empty(); });
        r.children.wait_for(lock, kBeat);
        if (!r.live.empty()) beat(r);
      }
    }).detach();
  });
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

struct Leftovers {
  std::map<pid_t, std::uint64_t> groups;    // recorded id -> its child's start time
  std::optional<std::uint64_t> last_alive;  // the earlier run's last beat; none in older records
};

std::map<pid_t, ProcStat> read_processes() {
  std::map<pid_t, ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long value = std::strtol(e->d_name, &end, 10);
    if (value <= 0 || *end != '\0') continue;
    if (auto st = read_proc_stat(static_cast<pid_t>(value))) out[static_cast<pid_t>(value)] = *st;
  }
  ::closedir(dir);
  return out;
}

// Through a pidfd, once the process it names is seen to be the one judged: an id freed and
// given again between the judgement and the signal gets nothing.
// (glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage: the system calls.)
bool kill_same(pid_t pid, std::uint64_t start) {
  OwnedFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return false;
  auto now = read_proc_stat(pid);
  if (!now || now->start != start) return false;
  return ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) == 0;
}

// One pass over /proc: SIGKILL to every process that is provably left from a recorded group or
// session; whether any was found. A recorded id held now by a process with another start time
// was freed and given to someone else, so nothing in its group or session is ours; neither is
// anything that started after the earlier run ended, nor before its recorded child.
bool kill_leftovers(const Leftovers& left) {
  std::map<pid_t, ProcStat> procs = read_processes();
  std::set<pid_t> taken;
  for (const auto& [id, start] : left.groups) {
    auto holder = procs.find(id);
    bool unreadable = holder == procs.end() && ::access(("/proc/" + std::to_string(id)).c_str(), F_OK) == 0;
    if (unreadable || (holder != procs.end() && holder->second.start != start)) taken.insert(id);
  }
  std::optional<std::uint64_t> ended_by;
  if (left.last_alive) ended_by = *left.last_alive + kCrashSlackSeconds * ticks_per_second();
  bool found = false;
  const pid_t self = ::getpid();
  for (const auto& [pid, st] : procs) {
    if (pid == self || st.zombie || (ended_by && st.start > *ended_by)) continue;
    for (pid_t group : {st.pgrp, st.session}) {
      auto it = left.groups.find(group);
      if (it == left.groups.end() || taken.count(group) || st.start < it->second) continue;
      if (!owned_by_us(pid)) continue;
      if (kill_same(pid, st.start)) found = true;
      break;
    }
  }
  return found;
}

Leftovers parse_records(const std::string& text, const std::string& boot) {
  Leftovers out;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || boot.empty() || line != boot) return out;
  while (std::getline(in, line)) {
    if (line.rfind(kAlive, 0) == 0) {
      out.last_alive = std::strtoull(line.c_str() + std::strlen(kAlive), nullptr, 10);
      continue;
    }
    std::istringstream fields(line);
    long long pid;
    unsigned long long start;
    if (fields >> pid >> start && pid > 1) out.groups[static_cast<pid_t>(pid)] = start;
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  auto st = read_proc_stat(pid);
  if (!st) return std::nullopt;
  return st->start;
}

void take_over_child_groups(const std::string& file) {
  Records& r = records();
  std::lock_guard lock(r.mu);
  r.boot = boot_id();
  if (auto text = read_small_file(file)) {
    Leftovers left = parse_records(*text, r.boot);
    // A member may be forking while it is killed: go round until none is left.
    for (int round = 0; round < 5 && !left.groups.empty() && kill_leftovers(left); ++round) {
    }
  }
  r.file = file;
  save(r);
  start_beating();
}

void child_group_started(pid_t pid) {
  auto start = process_start_time(pid);
  Records& r = records();
  std::lock_guard lock(r.mu);
  if (r.file.empty() || !start) return;
  r.live[pid] = *start;
  save(r);
  r.children.notify_all();
}

void child_group_ended(pid_t pid) {
  Records& r = records();
  std::lock_guard lock(r.mu);
  if (r.file.empty() || r.live.erase(pid) == 0) return;
  save(r);
}

}  // namespace movane::platform
