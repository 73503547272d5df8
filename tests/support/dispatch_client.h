/*
 * Starts the child over three pipes in the constructor, takes its first stdout line as the ready
 * announcement, and then trades one JSON request line for one JSON answer line per call. Lines
 * with a channel key may come between a request and its answer, so they are queued for
 * next_channel_message. Stdout is read through one buffer that keeps the bytes after a newline for
 * the next read. finish closes the child's stdin and reaps it, and the destructor calls it too.
 */
#pragma once
// Runs build/bin/movane-dispatch as a child and talks to it line by line, as command-surface
// tests need: the real start-up, store, dispatcher and exit path, with no window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace movane::testing {

// The presence of an ok key decides which field is filled, so a reply of {"ok": null} is still a
// success.
struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;  // the answer when ok
  std::string error;             // the sentence otherwise
};

class DispatchClient {
 public:
  // `env` adds to or replaces variables of this process's environment; a value of nullopt removes one.
  // `open_file_limit` sets both RLIMIT_NOFILE limits of the child.
  explicit DispatchClient(std::map<std::string, std::optional<std::string>> env,
                          std::vector<std::string> extra_args = {},
                          std::optional<rlim_t> open_file_limit = std::nullopt) {
    // O_CLOEXEC closes these ends at execve, while the dup2 copies at 0, 1 and 2 stay open. A copy
    // of the stdin write end left in the child would keep its stdin from reaching end of file.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (!env.count(key)) envs.push_back(kv);
    }
    for (auto& [k, v] : env)
      if (v) envs.push_back(k + "=" + *v);
    std::string program = std::string(MOVANE_BINARY_DIR) + "/bin/movane-dispatch";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // Set in the child alone, so the test process keeps its limits. Exit code 126 marks a
      // refused limit, 127 a failed execve.
      if (open_file_limit) {
        rlimit limit{*open_file_limit, *open_file_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      std::vector<char*> argv{program.data()};
      for (auto& a : extra_args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // While the parent held the write ends, reading stdout would not see end of file after the
    // child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    auto first = read_line();
    if (first) {
      // With exceptions off, a line that is not JSON gives a discarded value, which is not an
      // object, and started_ becomes false.
      auto j = nlohmann::ordered_json::parse(*first, nullptr, false);
      if (j.is_object() && j.contains("ready")) {
        ready_ = j["ready"];
        return;
      }
    }
    started_ = false;
  }

  ~DispatchClient() {
    if (pid_ > 0) {
      finish();
    }
    if (stdout_ >= 0) close(stdout_);
    if (stderr_ >= 0) close(stderr_);
  }

  bool started() const { return started_; }
  const nlohmann::ordered_json& ready() const { return ready_; }
  std::string data_dir() const { return ready_.value("dataDir", ""); }

  Answer call(const std::string& cmd, const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json req = {{"cmd", cmd}, {"args", args}};
    return call_raw(req.dump());
  }

  Answer call_raw(const std::string& line) {
    std::string text = line + "\n";
    if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to movane-dispatch failed");
    while (true) {
      auto l = read_line();
      if (!l) throw std::runtime_error("movane-dispatch ended: " + stderr_text());
      auto j = nlohmann::ordered_json::parse(*l);
      if (j.contains("channel")) {
        channel_messages_.push_back(j);
        continue;
      }
      Answer a;
      if (j.contains("ok")) {
        a.ok = true;
        a.value = j["ok"];
      } else {
        a.error = j["err"].get<std::string>();
      }
      return a;
    }
  }

  // The next channel message, waiting up to `timeout`.
  std::optional<nlohmann::ordered_json> next_channel_message(std::chrono::milliseconds timeout) {
    // Queued messages arrived earlier than anything still unread, so they go out first.
    if (!channel_messages_.empty()) {
      auto m = channel_messages_.front();
      channel_messages_.pop_front();
      return m;
    }
    auto l = read_line(timeout);
    if (!l) return std::nullopt;
    return nlohmann::ordered_json::parse(*l);
  }

  // Ends a child that hangs, so that a failing test does not hang with it.
  void kill_child() {
    // Does nothing once finish has reaped the child, since its id may then belong to another
    // process.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Closes stdin (the exit path runs) and waits for the exit code.
  int finish() {
    if (stdin_ >= 0) {
      close(stdin_);
      stdin_ = -1;
    }
    // A second call skips the wait and returns the stored code. A child killed by SIGKILL gives
    // 128 + 9 = 137.
    int status = 0;
    if (pid_ > 0) {
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_code_;
  }

  std::string stderr_text() {
    std::string out;
    char buf[4096];
    // Non-blocking, so a child that still runs does not stall the caller. Text returned once is
    // not returned again.
    int flags = fcntl(stderr_, F_GETFL);
    fcntl(stderr_, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    while ((n = read(stderr_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // Fixed once, so bytes that trickle in without a newline do not extend the wait. With "ab\ncd"
    // buffered, "ab" is returned and "cd" stays.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  int exit_code_ = -1;
  bool started_ = true;
  std::string buffer_;
  nlohmann::ordered_json ready_;
  std::deque<nlohmann::ordered_json> channel_messages_;
};

}  // namespace movane::testing
