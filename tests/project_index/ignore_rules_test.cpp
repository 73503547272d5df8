/*
 * Runs the wildcard matcher on patterns with many star segments, where naive backtracking
 * explodes, and on short ones with known answers.
 */
#include "project_index/ignore_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace movane::project_index {
namespace {

std::string repeated(const std::string& part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// Many "**/" (or "***/") segments against a deep path once took exponential time; the
// answers are git's.
TEST(Wildmatch, RepeatedDoubleStarsAnswerAsGitDoes) {
  const std::string deep = repeated("a/", 40) + "b";
  struct Case {
    std::string pattern, text;
    bool matches;
  } cases[] = {
      {repeated("**/", 30) + "x", deep, false},
      {repeated("***/", 30) + "c", deep, false},
      {repeated("**/", 30) + "b", deep, true},
      {repeated("*/", 30) + "b", deep, false},
      {repeated("**/", 3) + "x", "a/b/x", true},
      {"**/a*/**/b", "x/ay/z/b", true},
      {"a/**/b", "a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildmatch(c.pattern, c.text, true), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace movane::project_index
