#include "team/git_runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/path_lookup.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::team {
namespace {

constexpr std::size_t kMaxErrorChars = 4000;

Result<std::string> find_git() {
  for (const auto& dir : platform::path_directories()) {
    std::string candidate = platform::join_path(dir, "git");
    if (platform::is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return fail("Git is unavailable: " + platform::system_error_text(ENOENT));
}

// Appends whatever the descriptor has now; false once it reached its end or failed.
bool read_some(int fd, std::string& into) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

struct Captured {
  std::string out, err;
  bool timed_out = false;
};

// Milliseconds to wait for the next event: none once draining, forever without a limit.
int poll_timeout(bool draining, bool timed_out, std::chrono::steady_clock::time_point deadline) {
  if (draining) return 0;
  if (timed_out || deadline == std::chrono::steady_clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60000));
}

// Reads both streams whole. Once git itself has ended its process group is killed, so a
// descendant that kept the pipes open cannot hold the read forever; so is a git still running
// at the deadline.
Captured capture(platform::Child& child, const platform::CancelToken& ended,
                 std::chrono::steady_clock::time_point deadline) {
  platform::PipeEnd out = child.take_stdout(), err = child.take_stderr();
  Captured got;
  bool out_open = true, err_open = true, draining = false;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out.get() : -1, POLLIN, 0},
                     {err_open ? err.get() : -1, POLLIN, 0},
                     {draining ? -1 : ended.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 3, poll_timeout(draining, got.timed_out, deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && !draining) {
      if (!got.timed_out && std::chrono::steady_clock::now() >= deadline) {
        got.timed_out = true;
        child.kill_process_tree();
      }
      continue;
    }
    if (ready <= 0) break;  // drained after the end, or poll failed
    if (fds[0].revents) out_open = read_some(out.get(), got.out);
    if (fds[1].revents) err_open = read_some(err.get(), got.err);
    if (fds[2].revents) draining = true;
  }
  return got;
}

}  // namespace

std::string cut_git_error(const std::string& text) { return platform::utf8_prefix(text, kMaxErrorChars); }

Result<GitOutput> run_git_capture(const std::string& dir, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  std::chrono::seconds limit) {
  auto deadline =
      limit == kNoGitLimit ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + limit;
  platform::SpawnOptions options;
  options.program = TRY(find_git());
  // Nothing the app asks of git needs a file system monitor, and one named in a config the
  // caller did not choose (a nested repository's, whose child git inherits this) is a program.
  options.args = {"-C", dir, "-c", "core.fsmonitor=false"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) options.env.emplace_back(name, value);
  options.env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  options.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  options.env.emplace_back("LC_ALL", "C");
  options.out = platform::Stdio::Pipe;
  options.err = platform::Stdio::Pipe;
  auto spawned = platform::spawn_process(options);
  if (!spawned.ok()) return fail("Git is unavailable: " + spawned.error());
  platform::Child child = std::move(*spawned);

  platform::CancelToken ended;
  std::thread waiter([&] {
    (void)child.wait_for_exit_unreaped();
    child.kill_process_tree();
    ended.cancel();
  });
  Captured got = capture(child, ended, deadline);
  ended.cancel();  // the streams may have failed before git ended; the waiter still ends it
  waiter.join();
  auto status = child.wait();
  if (!status.ok()) return fail("Git is unavailable: " + status.error());
  if (got.timed_out)
    return fail("Git did not finish within " + std::to_string(limit.count()) + " seconds in " + dir +
                " and was stopped.");
  return GitOutput{status->success(), platform::valid_utf8(got.out), platform::valid_utf8(got.err)};
}

bool refused_for_owner(const std::string& git_error) {
  // git 2.35.2 said "unsafe repository ('…' is owned by someone else)"; later ones this.
  return git_error.find("detected dubious ownership") != std::string::npos ||
         git_error.find("is owned by someone else") != std::string::npos;
}

Result<std::string> run_git(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env, std::chrono::seconds limit) {
  GitOutput got = TRY(run_git_capture(dir, args, env, limit));
  if (got.success) return std::move(got.out);
  return fail(cut_git_error(got.err));
}

}  // namespace movane::team
