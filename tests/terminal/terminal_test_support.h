#pragma once
// A real channel sink for terminal tests and the isolated environment they run in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host.h"
#include "terminal/event.h"

namespace movane::terminal::testing {

// Collects every message; refuses them once `refuse_after` were accepted.
class RecordingChannel : public host::Channel {
 public:
  explicit RecordingChannel(long refuse_after = -1) : refuse_after_(refuse_after) {}

  bool send(const std::string& json_text) override {
    std::lock_guard guard(lock_);
    if (refuse_after_ >= 0 && accepted_ >= refuse_after_) {
      ++refused_;
      changed_.notify_all();
      return false;
    }
    ++accepted_;
    raw_.push_back(json_text);
    messages_.push_back(nlohmann::json::parse(json_text));
    if (messages_.back()["type"] == "data")
      for (int b : messages_.back()["data"]) text_.push_back(static_cast<char>(b));
    changed_.notify_all();
    return true;
  }
  // Output bytes are recorded in the JSON form of the data event, as the dispatch tool prints them.
  bool send_data(std::string_view bytes) override { return send(data_event_json(bytes)); }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return pred(); });
  }
  bool wait_for_exit() {
    return wait([&] { return !messages_.empty() && messages_.back()["type"] == "exit"; });
  }
  bool wait_for_text(const std::string& wanted) {
    return wait([&] { return text_.find(wanted) != std::string::npos; });
  }
  bool wait_for_refusal() {
    return wait([&] { return refused_ > 0; });
  }

  std::vector<nlohmann::json> messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }
  std::vector<std::string> raw() {
    std::lock_guard guard(lock_);
    return raw_;
  }
  bool has_exit() {
    std::lock_guard guard(lock_);
    return !messages_.empty() && messages_.back()["type"] == "exit";
  }
  std::string text() {
    std::lock_guard guard(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  std::vector<std::string> raw_;
  std::string text_;
  long refuse_after_;
  long accepted_ = 0;
  long refused_ = 0;
};

inline std::string make_temp_dir(const std::string& tag) {
  std::string pattern = "/tmp/movane-" + tag + "-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

// PATH set to `path` until the end of the scope, where programs like kiro-cli are looked up.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  static std::string prepended(const std::string& dir) {
    const char* old = ::getenv("PATH");
    return old ? dir + ":" + old : dir;
  }

 private:
  std::string saved_;
};

// Nothing a test starts may touch the real home.
class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string home = make_temp_dir("home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("SHELL", "/bin/bash", 1);
  }
};

}  // namespace movane::terminal::testing
