/*
 * Runs `kiro_status` against a fake CLI and checks how its exit code, absence, failure to start or
 * slowness becomes either an answer or an error. Being signed out or not installed is a successful
 * result with its own message; a start failure and a time-out are errors.
 */
#include "kiro/sign_in_status.h"

#include <gtest/gtest.h>

#include "fakes/fake_env.h"

namespace movane::kiro {
namespace {

using nlohmann::json;
using testing::FakeEnv;

TEST(KiroStatus, EverySentence) {
  struct Case {
    json steps;
    std::string expected;
  };
  const Case cases[] = {
      {json::array({{{"exit", 0}}}),
       R"({"installed":true,"signedIn":true,"message":"Kiro CLI is signed in. Requests use this account’s subscription credits.","cliPath":"BIN/kiro-cli"})"},
      {json::array({{{"exit", 1}}}),
       R"({"installed":true,"signedIn":false,"message":"Connect your Kiro account, complete sign-in, then check the connection.","cliPath":"BIN/kiro-cli"})"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.install("kiro-cli");
    env.scenario(c.steps);
    auto status = kiro_status();
    ASSERT_TRUE(status.ok()) << status.error();
    std::string expected = c.expected;
    // The program's folder is known at run time, so it is put in here.
    expected.replace(expected.find("BIN"), 3, env.bin());
    EXPECT_EQ(status->dump(), expected);
    EXPECT_EQ(env.args(), json({"whoami"}));
  }
}

TEST(KiroStatus, MissingProgramIsAnAnswer) {
  FakeEnv env;
  auto status = kiro_status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(
      status->dump(),
      R"({"installed":false,"signedIn":false,"message":"Kiro CLI was not found on PATH or in its standard install locations.","cliPath":null})");
}

TEST(KiroStatus, UnstartableProgram) {
  FakeEnv env;
  // The file is found but has no execute permission, so this fails at the start and is not
  // reported as missing.
  std::ofstream(env.bin() + "/kiro-cli") << "text";
  auto status = kiro_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not check Kiro sign-in: Permission denied");
}

TEST(KiroStatus, TimeOutEndsTheCheckAndWhatItStarted) {
  FakeEnv env;
  env.install("kiro-cli");
  env.scenario(json::array({{{"background", true}}, {{"sleep", 60}}}));
  // The 60 second sleep outlasts the 2000 ms limit, and the process started by the background step
  // must be ended too.
  auto status = kiro_status({std::chrono::milliseconds(2000), std::chrono::milliseconds(50)});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Kiro sign-in check timed out. Try again or reconnect in the login terminal.");
  EXPECT_TRUE(FakeEnv::gone(env.background_pid()));
}

}  // namespace
}  // namespace movane::kiro

namespace movane::kiro {
namespace {

TEST(KiroStatus, PathThatIsNotUtf8IsWrittenWithReplacements) {
  // 0xFF cannot occur in UTF-8 and `dump()` throws on such bytes by default, so the path gets
  // U+FFFD (EF BF BD) in its place.
  KiroStatus status{true, true, "m", std::string("/opt/\xFF/kiro-cli")};
  EXPECT_EQ(to_json(status)["cliPath"], "/opt/\xEF\xBF\xBD/kiro-cli");
  EXPECT_NO_THROW(to_json(status).dump());
}

}  // namespace
}  // namespace movane::kiro
