#pragma once
// A worker started the way the window starts one: team_prepare, then terminal_open in a real pty
// through movane-dispatch, with its output read off the terminal's channel.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dispatch_client.h"
#include "support/temp_dir.h"

namespace movane::testing {

struct AgentTerminal {
  static constexpr int kCols = 120, kRows = 40;

  // Prepares a worker of task T-1 of project "p" and opens its terminal, after `before_open`
  // when given; gives the agent.
  nlohmann::ordered_json start_worker(DispatchClient& app, const std::string& provider,
                                      const std::function<void(const nlohmann::ordered_json&)>& before_open = {}) {
    auto agent =
        app.call("team_prepare",
                 {{"input", {{"projectId", "p"}, {"provider", provider}, {"role", "worker"}, {"taskId", "T-1"}}}});
    EXPECT_TRUE(agent.ok) << agent.error;
    if (before_open) before_open(agent.value);
    auto opened = app.call("terminal_open", {{"id", "term-1"},
                                             {"shell", "auto"},
                                             {"cwd", ""},
                                             {"cols", kCols},
                                             {"rows", kRows},
                                             {"output", {{"$channel", 7}}},
                                             {"agentId", agent.value["id"]}});
    EXPECT_TRUE(opened.ok) << opened.error;
    return agent.value;
  }
  // Takes the terminal output that arrives within `wait`.
  void drain(DispatchClient& app, std::chrono::milliseconds wait) {
    while (auto m = app.next_channel_message(wait)) {
      for (auto& byte : (*m)["message"].value("data", nlohmann::ordered_json::array()))
        output.push_back(byte.get<char>());
      wait = std::chrono::milliseconds(0);
    }
  }
  // What the terminal shows, for failure messages; `dir` takes the output file.
  std::string screen(const std::filesystem::path& dir) const {
    write_file(dir / "terminal.out", output);
    std::string command = "cd '" + dir.string() + "' && /usr/bin/python3 '" + std::string(MOVANE_SOURCE_DIR) +
                          "/tests/fakes/screen_text.py' terminal.out " + std::to_string(kCols) + " " +
                          std::to_string(kRows) + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
  }

  std::string output;
};

}  // namespace movane::testing
