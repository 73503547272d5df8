// The terminal commands through the dispatcher: a channel argument, output and exit on it, and
// the update guard refusing an open while an update installs.
#include <gtest/gtest.h>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

using nlohmann::ordered_json;

TEST(TerminalSurface, OpenWriteAndExitOverTheChannel) {
  DispatchEnv env;
  auto vars = env.vars();
  vars["SHELL"] = "/bin/bash";
  DispatchClient app(vars);
  ASSERT_TRUE(app.started());
  auto shells = app.call("terminal_shells");
  ASSERT_TRUE(shells.ok);
  ASSERT_FALSE(shells.value.empty());
  ordered_json open = {{"id", "t1"}, {"shell", "bash"}, {"cwd", env.home.path().string()},
                       {"cols", 80}, {"rows", 24},      {"output", {{"$channel", 7}}}};
  auto opened = app.call("terminal_open", open);
  ASSERT_TRUE(opened.ok) << opened.error;
  ASSERT_TRUE(app.call("terminal_write", {{"id", "t1"}, {"data", "echo mark-$((6*7)); exit 3\n"}}).ok);
  std::string output;
  std::optional<ordered_json> exit_event;
  for (int i = 0; i < 500 && !exit_event; ++i) {
    auto m = app.next_channel_message(std::chrono::seconds(10));
    ASSERT_TRUE(m) << "no exit event; output so far: " << output;
    EXPECT_EQ((*m)["channel"], 7);
    auto& msg = (*m)["message"];
    if (msg["type"] == "data")
      for (auto& b : msg["data"]) output.push_back(static_cast<char>(b.get<int>()));
    else
      exit_event = msg;
  }
  EXPECT_NE(output.find("mark-42"), std::string::npos) << output;
  EXPECT_EQ(exit_event->dump(), R"({"type":"exit","code":3})");

  ASSERT_TRUE(app.call("updates_prepare_install").ok);
  open["id"] = "t2";
  EXPECT_EQ(app.call("terminal_open", open).error,
            "Movane is installing an update. Wait for it to restart before starting agents or terminals.");
  ASSERT_TRUE(app.call("updates_cancel_install").ok);
  EXPECT_TRUE(app.call("terminal_open", open).ok);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace movane::testing
