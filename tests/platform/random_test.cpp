/*
 * Draws UUIDs and tokens and checks both the shape of their text and that separate draws differ.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace movane::platform {

TEST(Random, UuidIsVersion4Text) {
  std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so 200 entries mean no two draws were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, TokenIs32HexDigits) {
  std::regex shape("^[0-9a-f]{32}$");
  auto a = new_token(), b = new_token();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

}  // namespace movane::platform
