/*
 * Exercises HttpClient against a LoopbackHttps server that plays a scripted reply and records the
 * requests it received. The recorded requests matter as much as the response: where a call must be
 * refused, an empty list shows that nothing was sent. Scenario fields set how late or how slowly
 * the server answers, to hit the client's time limit at different stages. The last test covers
 * redact_then_cut alone, without a server.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "fixtures/usage/loopback_https.h"

namespace movane::platform {
namespace {

using testing::LoopbackHttps;
using testing::reply;

// Supplies the test CA file, which lets the client accept the loopback server's certificate. The
// default limit of 10 seconds is generous, so tests that aren't about timing don't run into it.
HttpClientOptions test_options(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return {"Movane", timeout, testing::test_ca().ca_file.string()};
}

TEST(HttpClient, SendsExactlyTheGetWithItsHeaders) {
  LoopbackHttps server(reply(200, R"({"ok":true})"));
  auto client = HttpClient::create(test_options());
  ASSERT_TRUE(client.ok());
  auto response =
      client->get(server.base_url() + "/a/b?c=1", {{"Authorization", "Bearer tok", true}, {"X-Id", "42", false}});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_TRUE(response->body_complete);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/a/b?c=1");
  std::vector<std::pair<std::string, std::string>> expected{
      {"Host", server.base_url().substr(8)}, {"User-Agent", "Movane"}, {"Authorization", "Bearer tok"}, {"X-Id", "42"}};
  EXPECT_EQ(requests[0].headers, expected);
}

TEST(HttpClient, AnswersARedirectAsItsStatus) {
  auto scenario = reply(302, "");
  scenario.headers = {{"Location", "/elsewhere"}};
  LoopbackHttps server(scenario);
  auto client = HttpClient::create(test_options());
  auto response = client->get(server.base_url() + "/start", {});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 302);
  // A followed redirect would show up here as a second request, for /elsewhere.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RefusesAServerTheSystemStoreDoesNotTrust) {
  LoopbackHttps server(reply(200, "{}"));
  // An empty CA path takes the place of the test CA, so the server's certificate can't be verified
  // and the call must end before a request is recorded.
  auto client = HttpClient::create({"Movane", std::chrono::seconds(10), ""});
  auto response = client->get(server.base_url() + "/", {});
  EXPECT_FALSE(response.ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RefusesPlainHttp) {
  auto client = HttpClient::create(test_options());
  EXPECT_FALSE(client->get("http://127.0.0.1:1/", {}).ok());
}

TEST(HttpClient, TimesOutBeforeTheStatusLine) {
  auto scenario = reply(200, "{}");
  scenario.delay = 3.0;
  LoopbackHttps server(scenario);
  auto client = HttpClient::create(test_options(std::chrono::milliseconds(700)));
  auto response = client->get(server.base_url() + "/", {{"Authorization", "Bearer s3cret", true}});
  ASSERT_FALSE(response.ok());
  // The error text may end up in logs or on screen, so the token must not appear in it.
  EXPECT_EQ(response.error().find("s3cret"), std::string::npos);
}

TEST(HttpClient, TimeOutCoversTheWholeBody) {
  // Each byte comes well within the limit; only the total exceeds it.
  auto scenario = reply(200, std::string(40, 'x'));
  // The 40 bytes need about 4 seconds against a limit of 1. As the status line did arrive, the
  // call still succeeds with status 200, and only body_complete tells that the body was cut short.
  scenario.trickle = 0.1;
  LoopbackHttps server(scenario);
  auto client = HttpClient::create(test_options(std::chrono::milliseconds(1000)));
  auto response = client->get(server.base_url() + "/", {});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body_complete);
}

TEST(HttpClient, RefusesHeaderValuesWithControlCharacters) {
  LoopbackHttps server(reply(200, "{}"));
  auto client = HttpClient::create(test_options());
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal, it
  // would end after "a". Tab and DEL are refused along with the line breaks.
  std::vector<std::string> bad_values{"a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\tb", "a\x7f"};
  for (const auto& bad : bad_values) {
    auto response = client->get(server.base_url() + "/", {{"ChatGPT-Account-Id", bad, false}});
    EXPECT_FALSE(response.ok());
  }
  EXPECT_FALSE(client->get(server.base_url() + "/", {{"Bad Name", "v", false}}).ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, SendsAnEmptyHeaderValue) {
  LoopbackHttps server(reply(200, "{}"));
  auto client = HttpClient::create(test_options());
  ASSERT_TRUE(client->get(server.base_url() + "/", {{"X-Empty", "", false}}).ok());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(testing::header_of(requests[0], "X-Empty"), std::optional<std::string>(""));
}

TEST(HttpClient, RedactsSecretsBeforeCutting) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limit counts bytes of the redacted text: "xx [redacted]" cut to 6 gives "xx [re". A cut
  // doesn't split a UTF-8 character, so "h" plus a two-byte letter cut to 2 falls back to "h".
  std::vector<Case> cases{
      {"token abcdef in text", 100, "token [redacted] in text"},
      {"abcdef abcdef", 100, "[redacted] [redacted]"},
      // Cutting first would leave "abc" of the secret behind.
      {"xx abcdef", 6, "xx [re"},
      {"h\xc3\xa9llo", 2, "h"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_then_cut(c.text, {"abcdef"}, c.max), c.expected);
}

}  // namespace
}  // namespace movane::platform
