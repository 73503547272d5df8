/*
 * Checks that length and prefix count code points rather than bytes, and that trimming and repair
 * handle multi-byte sequences.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace movane::platform {
namespace {

TEST(Unicode, PrefixLengthTrimAndRepair) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(utf8_length(text), 5u);
  EXPECT_EQ(utf8_prefix(text, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix(text, 99), text);
  EXPECT_EQ(utf8_prefix(text, 0), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 x y\t\xC2\x85"), "x y");
  EXPECT_EQ(valid_utf8(text), text);
  EXPECT_EQ(valid_utf8("/home/\xFF/bin\xC3"), "/home/\xEF\xBF\xBD/bin\xEF\xBF\xBD");
  // The three bytes encode surrogate U+D800, which UTF-8 forbids, so each becomes its own U+FFFD.
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace movane::platform
