#pragma once
// The loopback stand-ins of the model APIs, run as children, and the real agent programs that
// scripts/setup installs under tests/npm-cli, for tests that run those programs.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::testing {

inline std::string installed_cli(const std::string& relative) {
  return std::string(MOVANE_SOURCE_DIR) + "/tests/npm-cli/node_modules/" + relative;
}

inline std::string installed_codex() {
  return installed_cli("@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
}

// A stand-in script started as a child; its first output line is its port.
struct StandIn {
  explicit StandIn(const std::vector<std::string>& args) {
    platform::SpawnOptions o;
    o.program = "/usr/bin/python3";
    o.args = args;
    o.out = platform::Stdio::Pipe;
    auto spawned = platform::spawn_process(o);
    if (!spawned.ok()) throw std::runtime_error(spawned.error());
    child.emplace(std::move(*spawned));
    platform::BufferedReader out(child->take_stdout(), platform::CancelToken());
    auto line = platform::read_bounded_line(out);
    if (!line.ok() || !*line) throw std::runtime_error("the stand-in printed no port");
    port = std::string(platform::trim_white_space(**line));
  }
  ~StandIn() {
    child->kill_process_tree();
    (void)child->wait();
  }
  std::optional<platform::Child> child;
  std::string port;
};

// The arguments of the Responses API stand-in that answers Codex through an HTTPS proxy on
// loopback; it writes its CA, proxy.log and api.log into `dir`.
inline std::vector<std::string> responses_stand_in(const std::filesystem::path& scenario,
                                                   const std::filesystem::path& dir) {
  return {std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/responses_proxy.py", scenario.string(), dir.string()};
}

}  // namespace movane::testing
