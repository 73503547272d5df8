#include "claude/claude_usage.h"

#include <gtest/gtest.h>

namespace movane::claude {
namespace {

TEST(ClaudeUsage, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace movane::claude
