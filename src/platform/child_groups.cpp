#include "platform/child_groups.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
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

struct Records {
  std::mutex mu;
  std::string file;  // empty until take-over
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
  std::string text = r.boot + "\n";
  for (const auto& [pid, start] : r.live) text += std::to_string(pid) + " " + std::to_string(start) + "\n";
  std::string pending = r.file + ".pending";
  OwnedFd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  bool ok = write_all(fd.get(), text);
  fd.reset();
  if (ok) ::rename(pending.c_str(), r.file.c_str());
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// One pass over /proc: SIGKILL to every member of a leftover group; whether any was found.
bool kill_leftovers(const std::map<pid_t, std::uint64_t>& groups) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  bool found = false;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long value = std::strtol(e->d_name, &end, 10);
    if (value <= 0 || *end != '\0' || value == self) continue;
    pid_t pid = static_cast<pid_t>(value);
    auto st = read_proc_stat(pid);
    if (!st || st->zombie) continue;
    for (pid_t group : {st->pgrp, st->session}) {
      auto it = groups.find(group);
      if (it == groups.end() || st->start < it->second) continue;
      if (pid == group && st->start != it->second) continue;  // the id was given to someone else
      if (!owned_by_us(pid)) continue;
      ::kill(pid, SIGKILL);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::map<pid_t, std::uint64_t> parse_records(const std::string& text, const std::string& boot) {
  std::map<pid_t, std::uint64_t> out;
  std::istringstream in(text);
  std::string first;
  if (!std::getline(in, first) || boot.empty() || first != boot) return out;
  long long pid;
  unsigned long long start;
  while (in >> pid >> start)
    if (pid > 1) out[static_cast<pid_t>(pid)] = start;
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
    auto groups = parse_records(*text, r.boot);
    // A member may be forking while it is killed: go round until none is left.
    for (int round = 0; round < 5 && !groups.empty() && kill_leftovers(groups); ++round) {
    }
  }
  r.file = file;
  save(r);
}

void child_group_started(pid_t pid) {
  auto start = process_start_time(pid);
  Records& r = records();
  std::lock_guard lock(r.mu);
  if (r.file.empty() || !start) return;
  r.live[pid] = *start;
  save(r);
}

void child_group_ended(pid_t pid) {
  Records& r = records();
  std::lock_guard lock(r.mu);
  if (r.file.empty() || r.live.erase(pid) == 0) return;
  save(r);
}

}  // namespace movane::platform
