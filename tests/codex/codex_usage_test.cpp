#include "codex/codex_usage.h"

#include <gtest/gtest.h>

#include <thread>

#include "usage/usage_cache.h"
#include "platform/time_format.h"
#include "fixtures/usage/loopback_https.h"

namespace movane::codex {

using usage::read_usage_cached;
using usage::unix_millis_now;
using usage::UsageCache;
using usage::UsageService;
using usage::write_usage_snapshot;

namespace {

using nlohmann::json;
using testing::LoopbackHttps;
using testing::reply;
using namespace std::chrono_literals;

constexpr const char* kAuthClaim = "https://api.openai.com/auth";
constexpr const char* kNoResponse = "Couldn't reach ChatGPT. Check your connection and press Refresh.";

std::int64_t now_s() { return unix_millis_now() / 1000; }

std::string access_token(std::optional<std::string> plan = "plus", std::int64_t exp = 0) {
  json claims = {{"exp", exp ? exp : now_s() + 3600}};
  if (plan) claims[kAuthClaim] = {{"chatgpt_plan_type", *plan}};
  return testing::make_jwt(claims);
}

std::string id_token() { return testing::make_jwt({{"email", "user@example.com"}}); }

const char* kReply = R"({"plan_type":"pro","rate_limit":{
  "primary_window":{"used_percent":12.5,"limit_window_seconds":18000,"reset_after_seconds":3600,"reset_at":0},
  "secondary_window":{"used_percent":250,"limit_window_seconds":604800,"reset_at":1700000000}}})";

class CodexUsage : public ::testing::Test {
 protected:
  void write_auth(const json& tokens) {
    testing::write_file(home_.home() / ".codex/auth.json", json{{"tokens", tokens}}.dump());
  }
  void write_tokens(const std::string& access, std::optional<std::string> account = "acct-1") {
    json tokens = {{"access_token", access}, {"id_token", id_token()}};
    if (account) tokens["account_id"] = *account;
    write_auth(tokens);
  }
  UsageService service(const LoopbackHttps& server, std::chrono::milliseconds timeout = 10s) {
    return {server.base_url(), testing::test_ca().ca_file.string(), timeout};
  }

  testing::TempHome home_;
};

TEST_F(CodexUsage, AsksTheUsageEndpointAndMapsTheReply) {
  LoopbackHttps server(reply(200, kReply));
  std::string token = access_token();
  write_tokens("  " + token + "\n");
  auto before = now_s();
  auto s = read_codex_usage(service(server));
  auto after = now_s();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/backend-api/wham/usage");
  std::vector<std::pair<std::string, std::string>> headers{{"Host", server.base_url().substr(8)},
                                                           {"User-Agent", "Movane"},
                                                           {"Authorization", "Bearer " + token},
                                                           {"ChatGPT-Account-Id", "acct-1"}};
  EXPECT_EQ(requests[0].headers, headers);

  EXPECT_TRUE(s.signedIn);
  EXPECT_EQ(s.email, "user@example.com");
  EXPECT_EQ(s.plan, "Pro");
  EXPECT_EQ(s.organization, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->usedPercent, 12.5);
  std::vector<std::optional<std::string>> in_an_hour;
  for (auto t = before; t <= after; ++t) in_an_hour.push_back(platform::format_rfc3339_utc(t + 3600));
  EXPECT_NE(std::find(in_an_hour.begin(), in_an_hour.end(), s.session->resetsAt), in_an_hour.end());
  ASSERT_TRUE(s.weekly);
  EXPECT_EQ(s.weekly->usedPercent, 100.0);
  EXPECT_EQ(s.weekly->resetsAt, "2023-11-14T22:13:20+00:00");
  EXPECT_FALSE(s.weeklyOpus);
  EXPECT_EQ(write_usage_snapshot(s).find("credits"), std::string::npos);
}

TEST_F(CodexUsage, EachAnswerBecomesItsText) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
    std::optional<std::string> plan;
  };
  std::vector<Case> cases{
      {401, "{}", "ChatGPT rejected the saved sign-in. Run Codex to sign in again, then press Refresh.", "Plus"},
      {403, kReply, "ChatGPT rejected the saved sign-in. Run Codex to sign in again, then press Refresh.", "Plus"},
      {429, "{}", "Too many requests. Try again in a minute.", "Plus"},
      {302, "", "Codex usage isn't available right now (HTTP 302).", "Plus"},
      {500, kReply, "Codex usage isn't available right now (HTTP 500).", "Plus"},
      {200, "<html>busy</html>", "ChatGPT sent a usage reply Movane couldn't read.", "Plus"},
      {200, R"({"plan_type":"plus"})", "ChatGPT returned no usage numbers for this plan.", "Plus"},
      {200, R"({"plan_type":"team","rate_limit":{}})", "ChatGPT returned no usage numbers for this plan.", "Team"},
      {201, kReply, std::nullopt, "Pro"},
  };
  for (const auto& c : cases) {
    auto scenario = reply(c.status, c.body);
    if (c.status == 302) scenario.headers = {{"Location", "/elsewhere"}};
    LoopbackHttps server(scenario);
    write_tokens(access_token());
    auto s = read_codex_usage(service(server));
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
    EXPECT_TRUE(s.signedIn) << c.status;
    EXPECT_EQ(s.email, "user@example.com") << c.status;
    EXPECT_EQ(s.error, c.error) << c.status << " " << c.body;
    EXPECT_EQ(s.plan, c.plan) << c.status << " " << c.body;
    if (c.error) {
      EXPECT_FALSE(s.session);
      EXPECT_FALSE(s.weekly);
    }
  }
}

TEST_F(CodexUsage, SlowRepliesAreReported) {
  write_tokens(access_token());
  {
    auto scenario = reply(200, kReply);
    scenario.delay = 3;
    LoopbackHttps server(scenario);
    EXPECT_EQ(read_codex_usage(service(server, 700ms)).error, kNoResponse);
  }
  {
    auto scenario = reply(200, kReply);
    scenario.trickle = 0.05;
    LoopbackHttps server(scenario);
    EXPECT_EQ(read_codex_usage(service(server, 700ms)).error, "ChatGPT sent a usage reply Movane couldn't read.");
  }
}

TEST_F(CodexUsage, UnreachableServiceIsNoResponse) {
  UsageService nowhere{"https://127.0.0.1:1", testing::test_ca().ca_file.string(), 2s};
  write_tokens(access_token());
  auto s = read_codex_usage(nowhere);
  EXPECT_TRUE(s.signedIn);
  EXPECT_EQ(s.error, kNoResponse);
}

TEST_F(CodexUsage, NotSignedInMakesNoRequest) {
  LoopbackHttps server(reply(200, kReply));
  auto valid = json{{"tokens", {{"access_token", access_token()}}}}.dump();
  struct Case {
    const char* name;
    std::function<void(const testing::TempHome&)> arrange;
  };
  auto auth_file = [](const testing::TempHome& h) { return h.home() / ".codex/auth.json"; };
  auto put = [&](std::string text) {
    return [=](const testing::TempHome& h) { testing::write_file(auth_file(h), text); };
  };
  std::vector<Case> cases{
      {"no auth.json", [](const testing::TempHome&) {}},
      {"not JSON", put("{tokens")},
      {"not UTF-8", put("{\"tokens\":{\"access_token\":\"a\xff\"}}")},
      {"no tokens", put("{}")},
      {"blank token", put(R"({"tokens":{"access_token":" \t\n "}})")},
      {"token not a string", put(R"({"tokens":{"access_token":5}})")},
      {"CODEX_HOME wins over ~/.codex",
       [&](const testing::TempHome& h) {
         put(valid)(h);
         setenv("CODEX_HOME", (h.root() / "elsewhere").c_str(), 1);
       }},
      {"no HOME",
       [&](const testing::TempHome& h) {
         put(valid)(h);
         unsetenv("HOME");
       }},
  };
  for (const auto& c : cases) {
    testing::TempHome fresh;
    c.arrange(fresh);
    auto s = read_codex_usage(service(server));
    EXPECT_FALSE(s.signedIn) << c.name;
    EXPECT_EQ(s.error, std::nullopt) << c.name;
    EXPECT_EQ(s.email, std::nullopt) << c.name;
    EXPECT_EQ(s.plan, std::nullopt) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CodexUsage, CodexHomeIsUsedUnchanged) {
  LoopbackHttps server(reply(200, kReply));
  setenv("CODEX_HOME", (home_.root() / "codex-home").c_str(), 1);
  testing::write_file(home_.root() / "codex-home/auth.json",
                      json{{"tokens", {{"access_token", access_token()}}}}.dump());
  auto s = read_codex_usage(service(server));
  EXPECT_TRUE(s.signedIn);
  EXPECT_EQ(s.error, std::nullopt);
  ASSERT_EQ(server.requests().size(), 1u);
  // No account id in the file: no account header.
  EXPECT_FALSE(testing::header_of(server.requests()[0], "ChatGPT-Account-Id"));
}

TEST_F(CodexUsage, ExpiredSignInMakesNoRequest) {
  LoopbackHttps server(reply(200, kReply));
  write_tokens(access_token("plus", now_s() - 1));
  auto s = read_codex_usage(service(server));
  EXPECT_TRUE(s.signedIn);
  EXPECT_EQ(s.plan, "Plus");
  EXPECT_EQ(s.email, "user@example.com");
  EXPECT_EQ(s.error, "Your Codex sign-in has expired. Run Codex once to refresh it, then press Refresh.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CodexUsage, HeaderValuesWithControlCharactersAreNeverSent) {
  LoopbackHttps server(reply(200, kReply));
  struct Case {
    std::string access;
    std::string account;
  };
  std::vector<Case> cases{
      {access_token(), "acct\r\nX-Evil: 1"},
      {access_token(), "acct\n"},
      {access_token(), std::string("acct\0", 5)},
      {"abc\r\nX-Evil: 1", "acct"},
  };
  for (const auto& c : cases) {
    write_tokens(c.access, c.account);
    auto s = read_codex_usage(service(server));
    EXPECT_TRUE(s.signedIn);
    EXPECT_EQ(s.error, kNoResponse);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CodexUsage, PlanAndExpiryComeFromTheTokens) {
  LoopbackHttps server(reply(200, R"({"rate_limit":{"primary_window":{"used_percent":1}}})"));
  struct Case {
    const char* name;
    json tokens;
    std::optional<std::string> plan;
    std::optional<std::string> email;
  };
  std::vector<Case> cases{
      {"not a JWT: no plan, still asked", {{"access_token", "opaque-token"}}, std::nullopt, std::nullopt},
      {"ID token without the claim: access token's plan",
       {{"access_token", access_token("plus")}, {"id_token", id_token()}},
       "Plus",
       "user@example.com"},
      {"ID token's plan first",
       {{"access_token", access_token("plus")},
        {"id_token", testing::make_jwt({{kAuthClaim, {{"chatgpt_plan_type", "team"}}}})}},
       "Team",
       std::nullopt},
      {"ID token's claim without a plan: none",
       {{"access_token", access_token("plus")}, {"id_token", testing::make_jwt({{kAuthClaim, json::object()}})}},
       std::nullopt,
       std::nullopt},
      {"empty plan stays empty", {{"access_token", access_token("")}}, "", std::nullopt},
      {"fractional exp: no expiry", {{"access_token", testing::make_jwt({{"exp", 1.5}})}}, std::nullopt, std::nullopt},
      {"exp too large to scale: no expiry",
       {{"access_token", testing::make_jwt({{"exp", INT64_MAX / 10}})}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    write_auth(c.tokens);
    auto s = read_codex_usage(service(server));
    EXPECT_EQ(s.error, std::nullopt) << c.name;
    EXPECT_EQ(s.plan, c.plan) << c.name;
    EXPECT_EQ(s.email, c.email) << c.name;
  }
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_EQ(testing::header_of(server.requests()[0], "Authorization"), "Bearer opaque-token");
}

TEST_F(CodexUsage, TwoCallsTogetherMakeOneRequest) {
  auto scenario = reply(200, kReply);
  scenario.delay = 0.3;
  LoopbackHttps server(scenario);
  write_tokens(access_token());
  UsageCache cache;
  auto reading = [&] { return read_codex_usage(service(server)); };
  UsageSnapshot a, b;
  std::thread t1([&] { a = read_usage_cached(cache, false, reading); });
  std::thread t2([&] { b = read_usage_cached(cache, false, reading); });
  t1.join();
  t2.join();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.error, std::nullopt);
  // A forced call reads afresh.
  read_usage_cached(cache, true, reading);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CodexUsage, CommandAnswersSnapshotText) {
  auto text = codex_usage(false);
  auto value = json::parse(text);
  EXPECT_EQ(value["signedIn"], false);
  EXPECT_TRUE(value["error"].is_null());
  EXPECT_FALSE(value.contains("credits"));
  // Served from the cache within 30 seconds.
  EXPECT_EQ(codex_usage(false), text);
}

}  // namespace
}  // namespace movane::codex
