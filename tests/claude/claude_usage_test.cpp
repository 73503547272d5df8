#include "claude/claude_usage.h"

#include <gtest/gtest.h>

#include <thread>

#include "usage/usage_cache.h"
#include "fixtures/usage/loopback_https.h"

namespace movane::claude {
namespace {

using nlohmann::json;
using testing::LoopbackHttps;
using testing::reply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kReply = R"({
  "five_hour":{"utilization":12,"resets_at":"2025-09-01T10:00:00.123456+00:00"},
  "seven_day":{"utilization":250,"resets_at":null},
  "seven_day_opus":{"utilization":3.5}})";

class ClaudeUsage : public ::testing::Test {
 protected:
  fs::path config() const { return home_.home() / ".claude"; }
  void write_credentials(const fs::path& folder, const json& oauth) {
    testing::write_file(folder / ".credentials.json", json{{"claudeAiOauth", oauth}}.dump());
  }
  void write_account(const fs::path& folder, const std::string& email, const std::string& org) {
    testing::write_file(folder / ".claude.json",
                        json{{"oauthAccount", {{"emailAddress", email}, {"organizationName", org}}}}.dump());
  }
  json oauth(std::string token = "sk-ant-oat-123") {
    return {{"accessToken", token}, {"expiresAt", usage::unix_millis_now() + 3600000}, {"subscriptionType", "max"}};
  }
  UsageService service(const LoopbackHttps& server, std::chrono::milliseconds timeout = 10s) {
    return {server.base_url(), testing::test_ca().ca_file.string(), timeout};
  }

  testing::TempHome home_;
};

TEST_F(ClaudeUsage, AsksTheUsageEndpointAndMapsTheReply) {
  LoopbackHttps server(reply(200, kReply));
  write_credentials(config(), oauth(" sk-ant-oat-123 "));
  write_account(home_.home(), "me@example.com", "Acme");
  auto s = read_claude_usage(service(server));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/oauth/usage");
  std::vector<std::pair<std::string, std::string>> headers{{"Host", server.base_url().substr(8)},
                                                           {"User-Agent", "Movane"},
                                                           {"Authorization", "Bearer sk-ant-oat-123"},
                                                           {"anthropic-beta", "oauth-2025-04-20"}};
  EXPECT_EQ(requests[0].headers, headers);

  EXPECT_TRUE(s.signedIn);
  EXPECT_EQ(s.email, "me@example.com");
  EXPECT_EQ(s.organization, "Acme");
  EXPECT_EQ(s.plan, "Max");
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.session, (UsageWindow{12.0, "2025-09-01T10:00:00.123456+00:00"}));
  EXPECT_EQ(s.weekly, (UsageWindow{100.0, std::nullopt}));
  EXPECT_EQ(s.weeklyOpus, (UsageWindow{3.5, std::nullopt}));
  EXPECT_EQ(usage::write_usage_snapshot(s).find("credits"), std::string::npos);
}

TEST_F(ClaudeUsage, EachAnswerBecomesItsText) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
    bool opus;
  };
  std::vector<Case> cases{
      {429, "{}", "Too many requests. Try again in a minute.", false},
      {401, kReply, "Claude rejected the saved sign-in. Open Claude Code to sign in again, then press Refresh.", false},
      {403, kReply, "Claude usage isn't available right now (HTTP 403).", false},
      {302, "", "Claude usage isn't available right now (HTTP 302).", false},
      {500, kReply, "Claude usage isn't available right now (HTTP 500).", false},
      {200, "not json", "Claude sent a usage reply Movane couldn't read.", false},
      {200, R"({"seven_day_opus":{"utilization":4}})", "Claude returned no usage numbers for this plan.", true},
      {200, R"({"five_hour":{"utilization":null},"seven_day":{"resets_at":"x"}})",
       "Claude returned no usage numbers for this plan.", false},
      {200, R"([1])", "Claude returned no usage numbers for this plan.", false},
  };
  for (const auto& c : cases) {
    auto scenario = reply(c.status, c.body);
    if (c.status == 302) scenario.headers = {{"Location", "/elsewhere"}};
    LoopbackHttps server(scenario);
    write_credentials(config(), oauth());
    auto s = read_claude_usage(service(server));
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
    EXPECT_TRUE(s.signedIn) << c.status;
    EXPECT_EQ(s.plan, "Max") << c.status;
    EXPECT_EQ(s.error, c.error) << c.status << " " << c.body;
    EXPECT_FALSE(s.session) << c.status;
    EXPECT_FALSE(s.weekly) << c.status;
    EXPECT_EQ(s.weeklyOpus.has_value(), c.opus) << c.status;
  }
}

TEST_F(ClaudeUsage, SlowReplyIsNoResponse) {
  auto scenario = reply(200, kReply);
  scenario.delay = 3;
  LoopbackHttps server(scenario);
  write_credentials(config(), oauth());
  EXPECT_EQ(read_claude_usage(service(server, 700ms)).error,
            "Couldn't reach Anthropic. Check your connection and press Refresh.");
}

TEST_F(ClaudeUsage, NotSignedInMakesNoRequest) {
  LoopbackHttps server(reply(200, kReply));
  struct Case {
    const char* name;
    std::string credentials;  // empty: no file
  };
  std::vector<Case> cases{
      {"no file", ""},
      {"not JSON", "{"},
      {"no oauth object", R"({"claudeAiOauth":"x"})"},
      {"blank token", R"({"claudeAiOauth":{"accessToken":"  "}})"},
      {"token not a string", R"({"claudeAiOauth":{"accessToken":1}})"},
  };
  for (const auto& c : cases) {
    testing::TempHome fresh;
    if (!c.credentials.empty()) testing::write_file(fresh.home() / ".claude/.credentials.json", c.credentials);
    auto s = read_claude_usage(service(server));
    EXPECT_FALSE(s.signedIn) << c.name;
    EXPECT_EQ(s.error, std::nullopt) << c.name;
  }
  testing::TempHome no_home;
  write_credentials(no_home.home() / ".claude", oauth());
  unsetenv("HOME");
  EXPECT_FALSE(read_claude_usage(service(server)).signedIn);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeUsage, AccountFileLookup) {
  LoopbackHttps server(reply(200, kReply));
  struct Case {
    const char* name;
    std::function<void(const fs::path& config)> arrange;
    std::optional<std::string> email;
  };
  std::vector<Case> cases{
      {"configuration folder first",
       [&](const fs::path& f) {
         write_account(f, "inner@x", "In");
         write_account(f.parent_path(), "outer@x", "Out");
       },
       "inner@x"},
      {"then the folder above", [&](const fs::path& f) { write_account(f.parent_path(), "outer@x", "Out"); },
       "outer@x"},
      {"an unreadable inner file falls back",
       [&](const fs::path& f) {
         testing::write_file(f / ".claude.json", "{oops");
         write_account(f.parent_path(), "outer@x", "Out");
       },
       "outer@x"},
      {"a parsed inner file without the account does not",
       [&](const fs::path& f) {
         testing::write_file(f / ".claude.json", R"({"other":1})");
         write_account(f.parent_path(), "outer@x", "Out");
       },
       std::nullopt},
      {"no account file", [](const fs::path&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool custom : {false, true}) {
      testing::TempHome fresh;
      fs::path folder = fresh.home() / ".claude";
      if (custom) {
        folder = fresh.root() / "somewhere/claude-config";
        setenv("CLAUDE_CONFIG_DIR", folder.c_str(), 1);
      }
      write_credentials(folder, oauth());
      c.arrange(folder);
      auto s = read_claude_usage(service(server));
      EXPECT_TRUE(s.signedIn) << c.name;
      EXPECT_EQ(s.email, c.email) << c.name << " custom " << custom;
      EXPECT_EQ(s.organization.has_value(), c.email.has_value()) << c.name;
      EXPECT_EQ(s.error, std::nullopt) << c.name;
    }
  }
}

TEST_F(ClaudeUsage, ExpiryAndPlan) {
  LoopbackHttps server(reply(200, kReply));
  auto now = usage::unix_millis_now();
  struct Case {
    const char* name;
    json oauth;
    bool expired;
    std::optional<std::string> plan;
  };
  std::vector<Case> cases{
      {"expires now", {{"accessToken", "t"}, {"expiresAt", now}}, true, std::nullopt},
      {"expired", {{"accessToken", "t"}, {"expiresAt", 1}, {"subscriptionType", "pro"}}, true, "Pro"},
      {"no expiry", {{"accessToken", "t"}}, false, std::nullopt},
      {"fractional expiry", {{"accessToken", "t"}, {"expiresAt", 1.5}}, false, std::nullopt},
      {"empty plan", {{"accessToken", "t"}, {"subscriptionType", ""}}, false, ""},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    write_credentials(config(), c.oauth);
    auto s = read_claude_usage(service(server));
    EXPECT_TRUE(s.signedIn) << c.name;
    EXPECT_EQ(s.plan, c.plan) << c.name;
    if (c.expired) {
      EXPECT_EQ(s.error,
                "Your Claude sign-in has expired. Open Claude Code once to refresh it, then "
                "press Refresh.")
          << c.name;
    } else {
      ++asked;
      EXPECT_EQ(s.error, std::nullopt) << c.name;
    }
    EXPECT_EQ(server.requests().size(), asked) << c.name;
  }
}

TEST_F(ClaudeUsage, TokenWithControlCharactersIsNeverSent) {
  LoopbackHttps server(reply(200, kReply));
  write_credentials(config(), oauth("tok\r\nX-Evil: 1"));
  EXPECT_EQ(read_claude_usage(service(server)).error,
            "Couldn't reach Anthropic. Check your connection and press Refresh.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeUsage, TwoCallsTogetherMakeOneRequest) {
  auto scenario = reply(200, kReply);
  scenario.delay = 0.3;
  LoopbackHttps server(scenario);
  write_credentials(config(), oauth());
  usage::UsageCache cache;
  auto reading = [&] { return read_claude_usage(service(server)); };
  UsageSnapshot a, b;
  std::thread t1([&] { a = usage::read_usage_cached(cache, false, reading); });
  std::thread t2([&] { b = usage::read_usage_cached(cache, false, reading); });
  t1.join();
  t2.join();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(a, b);
}

TEST_F(ClaudeUsage, CommandAnswersSnapshotText) {
  auto value = json::parse(claude_usage(false));
  EXPECT_EQ(value["signedIn"], false);
  EXPECT_TRUE(value["error"].is_null());
  EXPECT_FALSE(value.contains("credits"));
}

}  // namespace
}  // namespace movane::claude
