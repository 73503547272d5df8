#include "codex/jwt.h"

#include <gtest/gtest.h>

#include "fixtures/usage/loopback_https.h"

namespace movane::codex {
namespace {

TEST(Jwt, DecodesBase64UrlStrictly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  std::vector<Case> cases{
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"-_8", "\xfb\xff"},
      {"Z", std::nullopt},     // no unpadded encoding has one character left over
      {"Zh", std::nullopt},    // unused bits set
      {"Zm9", std::nullopt},   // unused bits set
      {"Zm+v", std::nullopt},  // standard alphabet, not url-safe
      {"Zm/v", std::nullopt},
      {"Zg==", std::nullopt},  // padding is stripped by the caller, not here
      {"Zm 9v", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
}

TEST(Jwt, ReadsTheMiddleSegment) {
  nlohmann::json claims = {{"email", "a@b.c"}, {"exp", 5}};
  std::string payload = testing::base64url(claims.dump());
  struct Case {
    std::string token;
    bool decodes;
  };
  std::vector<Case> cases{
      {"h." + payload + ".s", true},
      {"h." + payload, true},           // only one "."
      {"h." + payload + "==.s", true},  // trailing "=" ignored
      {"h." + payload + ".s.t", true},
      {payload, false},          // no "."
      {"h.." + payload, false},  // empty middle is no JSON
      {"h." + payload + "!.s", false},
      {"h." + testing::base64url("not json") + ".s", false},
      {"h." + testing::base64url("\xff\"") + ".s", false},
  };
  for (const auto& c : cases) {
    auto value = decode_jwt_payload(c.token);
    EXPECT_EQ(value.has_value(), c.decodes) << c.token;
    if (value && c.decodes) {
      EXPECT_EQ(*value, claims);
    }
  }
  EXPECT_EQ(decode_jwt_payload("h." + testing::base64url("[1,2]") + ".s"), nlohmann::json({1, 2}));
}

}  // namespace
}  // namespace movane::codex
