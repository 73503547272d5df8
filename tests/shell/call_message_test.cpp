/*
 * Checks how messages from the page are read and which addresses are let through. A command call
 * is split into its name, which is decoded, and its arguments, which stay as raw JSON text. The
 * address tests cover what may be opened outside and what belongs to the application's own origin.
 */
#include "shell/call_message.h"

#include <gtest/gtest.h>

namespace movane::shell {
namespace {

TEST(ParseCommandCall, KeepsArgumentTextByteForByte) {
  struct Case {
    const char* text;
    const char* name;
    const char* args;
  } cases[] = {
      {R"({"cmd":"projects_list"})", "projects_list", "{}"},
      {R"({"cmd":"team_goal","args":{"projectId":"p","goal":"g"}})", "team_goal", R"({"projectId":"p","goal":"g"})"},
      // Key order, duplicates and number spelling are the argument reader's business.
      {R"({"args":{"b":1,"a":2,"a":3.50},"cmd":"x"})", "x", R"({"b":1,"a":2,"a":3.50})"},
      {R"( { "cmd" : "x" , "args" : [1, {"}":"{"}] } )", "x", R"([1, {"}":"{"}])"},
      {R"({"cmd":"x","args":"\"}\\"})", "x", R"("\"}\\")"},
      {R"({"cmd":"\u0078","args":null})", "x", "null"},
      {R"({"cmd":"x","args":{"s":"\ud800"}})", "x", R"({"s":"\ud800"})"},
  };
  for (const auto& c : cases) {
    auto call = parse_command_call(c.text);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->name, c.name) << c.text;
    EXPECT_EQ(call->args_json, c.args) << c.text;
  }
}

// The arguments are handed on as text but still have to be valid JSON, so {"a":} is refused. So
// are a raw line break inside a string and anything after the closing brace.
TEST(ParseCommandCall, RefusesWhatIsNotACall) {
  const char* bad[] = {
      "",
      "[]",
      R"({"args":{}})",
      R"({"cmd":1})",
      R"({"cmd":"x")",
      R"({"cmd":"x"} trailing)",
      R"({"cmd":"x","args":{"a":}})",
      R"({"cmd":"x","args":"unterminated})",
      R"({"cmd":"x",})",
      "{\"cmd\":\"a\nb\"}",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_command_call(text)) << text;
}

TEST(IsOpenableUrl, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/a?b#c", true},
      {"HTTP://Example.com", true},
      {"http://user@host:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"app://localhost/index.html", false},
      {"http:/nohost", false},
      {"https://", false},
      {"http://:80/", false},
      {"mailto:", false},
      {"https://a.com/ b", false},
      {"https://a.com/\n", false},
      {"", false},
      {"ftp://example.com", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;
}

TEST(IsAppUrl, OnlyTheApplicationOrigin) {
  EXPECT_TRUE(is_app_url("app://localhost/index.html"));
  EXPECT_TRUE(is_app_url("app://localhost"));
  EXPECT_TRUE(is_app_url("app://localhost/#x"));
  EXPECT_FALSE(is_app_url("app://localhost.evil.com/index.html"));
  EXPECT_FALSE(is_app_url("app://localhost:8080/index.html"));
  EXPECT_FALSE(is_app_url("app://other/index.html"));
  EXPECT_FALSE(is_app_url("https://localhost/"));
  EXPECT_FALSE(is_app_url("about:blank"));
}

// Only a message the page would read back as exactly {type: "data", data: text} may skip JSON.parse.
}  // namespace
}  // namespace movane::shell
