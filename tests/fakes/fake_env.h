#pragma once
// Test set-up shared by the provider tests: a private home and PATH, and the fake agent
// programs of this folder driven by a scenario file.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace movane::testing {

namespace fs = std::filesystem;

class FakeEnv {
 public:
  FakeEnv() {
    char pattern[] = "/tmp/movane-fake-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/bin");
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "KIRO_HOME", "GIT_CONFIG_NOSYSTEM",
                            "FAKE_AGENT_SCENARIO", "FAKE_AGENT_LOG"}) {
      const char* v = ::getenv(var);
      saved_.push_back({var, v ? std::optional<std::string>(v) : std::nullopt});
    }
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("KIRO_HOME");
    ::setenv("PATH", bin().c_str(), 1);
    ::setenv("FAKE_AGENT_LOG", log_path().c_str(), 1);
  }
  ~FakeEnv() {
    for (auto& [var, value] : saved_) {
      if (value)
        ::setenv(var.c_str(), value->c_str(), 1);
      else
        ::unsetenv(var.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string bin() const { return root_ + "/bin"; }
  std::string log_path() const { return root_ + "/received.log"; }

  // Puts the fake program under `name` into `dir` (the private bin by default).
  std::string install(const std::string& name, std::string dir = "") {
    if (dir.empty()) dir = bin();
    fs::create_directories(dir);
    std::string target = dir + "/" + name;
    fs::create_symlink(std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/fake_agent.py", target);
    return target;
  }

  void scenario(const nlohmann::json& steps) {
    std::string path = root_ + "/scenario.json";
    std::ofstream(path) << steps.dump();
    ::setenv("FAKE_AGENT_SCENARIO", path.c_str(), 1);
  }

  // Where a scenario's {"steps_from"} step finds the steps written later by `later_steps`.
  std::string later_path() const { return root_ + "/later.json"; }
  void later_steps(const nlohmann::json& steps) const {
    std::string part = later_path() + ".part";
    std::ofstream(part) << steps.dump();
    fs::rename(part, later_path());
  }

  std::string received() const { return read_file(log_path()); }
  nlohmann::json args() const { return nlohmann::json::parse(read_file(log_path() + ".args")); }

  // The fake's background child, when it left one.
  pid_t background_pid() const { return std::stoi(read_file(log_path() + ".bg")); }

  // True once the process has ended (a zombie nobody reaped counts as ended).
  static bool gone(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      auto close = stat.rfind(')');
      if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace movane::testing
