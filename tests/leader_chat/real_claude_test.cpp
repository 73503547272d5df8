// One headless turn of the real Claude Code CLI against the scripted Messages API stand-in.
// scripts/setup installs the CLI under tests/npm-cli; MOVANE_CLAUDE_CLI may name another one.
#include <gtest/gtest.h>

#include "chat_env.h"
#include "fakes/fake_env.h"
#include "leader_chat/chat_commands.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::leader_chat {
namespace {

// Runs a turn from the send to the closed turn, with a local server giving the model's replies.
// The test skips where the program is absent, except under CI.
TEST(RealClaudeCode, HeadlessTurnAgainstTheMessagesStandIn) {
  // An unset variable becomes an empty string, since a std::string cannot be built from a null
  // pointer.
  std::string cli = ::getenv("MOVANE_CLAUDE_CLI") ? ::getenv("MOVANE_CLAUDE_CLI") : "";
  if (cli.empty())
    cli = std::string(MOVANE_SOURCE_DIR) + "/tests/npm-cli/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
  if (!std::filesystem::exists(cli)) {
    // CI has run scripts/setup, so a missing program there is a fault, not a reason to skip.
    if (::getenv("CI")) FAIL() << cli << " is not installed";
    GTEST_SKIP() << cli << " is not installed (scripts/setup installs it)";
  }
  testing::FakeEnv fake;
  testing::TempDir folder;
  // The link gives the program the plain name claude in the fake's bin folder, whatever the file
  // it points to is called.
  std::filesystem::create_symlink(cli, fake.bin() + "/claude");
  std::string scenario = fake.root() + "/messages.json";
  // Each inner list is one reply of the model: the first asks for a tool, the second follows the
  // tool's result.
  std::ofstream(scenario) << R"([[{"text":"Checking."},{"tool_use":{"name":"mcp__tarvix__get_board","input":{}}}],
                                [{"text":"Done after the tool."}]])";

  platform::SpawnOptions api;
  api.program = "/usr/bin/python3";
  api.args = {std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/messages_api.py", scenario, fake.root() + "/api.log"};
  api.out = platform::Stdio::Pipe;
  auto server = platform::spawn_process(api);
  ASSERT_TRUE(server.ok()) << server.error();
  platform::BufferedReader out(server->take_stdout(), platform::CancelToken());
  // The server's first line of output is its port, so this read also waits until the server has
  // got that far.
  auto port = platform::read_bounded_line(out);
  // A read can succeed and still hold no line, so both are checked before the port is used.
  ASSERT_TRUE(port.ok() && *port);
  ::setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::string(platform::trim_white_space(**port))).c_str(), 1);
  ::setenv("ANTHROPIC_API_KEY", "stand-in-key", 1);

  auto project = test::seed_project("real-claude", folder.path().string(), "Claude Code");
  // Sent after both variables are set, because a program gets its environment when it starts.
  auto sent = send_leader_message(project.id, "Say hi");
  ASSERT_TRUE(sent.ok()) << sent.error();
  // The variables stay set until the turn has closed.
  EXPECT_TRUE(test::eventually([&] { return !has_running_turn(project.id); }, std::chrono::seconds(120)));
  ::unsetenv("ANTHROPIC_BASE_URL");
  ::unsetenv("ANTHROPIC_API_KEY");

  auto chat = test::chat_of(project.id);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& m : chat) got.emplace_back(m.role, m.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"user", "Say hi"},
                                                                   {"assistant", "Checking."},
                                                                   {"tool", "mcp__tarvix__get_board\n{}"},
                                                                   {"assistant", "Done after the tool."}}));
  EXPECT_EQ(test::chat_leader(project.id)->code, 0u);
  // The server's own log shows that the program really called it.
  EXPECT_NE(testing::FakeEnv::read_file(fake.root() + "/api.log").find("POST /v1/messages"), std::string::npos);
}

}  // namespace
}  // namespace movane::leader_chat
