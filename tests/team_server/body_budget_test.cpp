// The shares that request bodies hold: each agent's and all agents' together.
#include <gtest/gtest.h>

#include "team_server/body_budget.h"

namespace movane::testing {
namespace {

using team_server::BodyBudget;
// The shares below are whole multiples of this, so the test can hit a limit exactly and pass it by
// one byte.
constexpr std::size_t MiB = 1024 * 1024;

// resize gives back nothing when it succeeds and a refusal otherwise. Holds of one agent add up: 6
// + 5 MiB would pass a's 10, hence the 429, while 6 + 4 fits. With b's 5 the total is 15, so a
// single byte for c meets the 503.
TEST(BodyBudget, AgentAndTotalSharesRefuseWithTheirSentences) {
  BodyBudget budget(10 * MiB, 15 * MiB);
  const std::string agent_full = "Failed to buffer the request body: this agent's requests already hold 10 MiB";
  const std::string all_full = "Failed to buffer the request body: the endpoint already holds 15 MiB of requests";
  auto a1 = budget.hold("a"), a2 = budget.hold("a"), b = budget.hold("b"), c = budget.hold("c");
  EXPECT_FALSE(a1.resize(6 * MiB));
  auto over_agent = a2.resize(5 * MiB);
  ASSERT_TRUE(over_agent);
  EXPECT_EQ(over_agent->status, 429u);
  EXPECT_EQ(over_agent->text, agent_full);
  EXPECT_FALSE(a2.resize(4 * MiB)) << "exactly the agent's share";
  EXPECT_FALSE(b.resize(5 * MiB)) << "exactly the total";
  auto over_all = c.resize(1);
  ASSERT_TRUE(over_all);
  EXPECT_EQ(over_all->status, 503u);
  EXPECT_EQ(over_all->text, all_full);
  EXPECT_EQ(budget.held("c"), 0u) << "a refusal leaves the share as it was";
  EXPECT_FALSE(a1.resize(1 * MiB)) << "shrinking is always allowed";
  EXPECT_EQ(budget.held("a"), 5 * MiB);
  EXPECT_FALSE(c.resize(5 * MiB));
  { auto moved = std::move(a2); }
  EXPECT_EQ(budget.held("a"), 1 * MiB) << "a hold gives its share back when it goes";
  // Now a holds 1 MiB and c holds 5, so 9 for b makes exactly 15. This passes only if the dropped
  // hold left the total too.
  EXPECT_FALSE(b.resize(9 * MiB));
}

// The expected weights fit 24 for the value itself plus 24 for each bracket, brace, comma or colon
// that opens or separates outside strings, or the body's length if that is larger. The object has
// five such marks, giving 6 * 24; the long string weighs its 1002 bytes.
TEST(BodyBudget, ParsedWeightCountsValuesOutsideStrings) {
  struct Case {
    std::string body;
    std::size_t weight;
  } cases[] = {
      {R"("abc")", 24},
      {"[0,0,0]", 4 * 24},
      {R"({"a":1,"b":[]})", 6 * 24},
      {R"(["[[,,::\"{{"])", 2 * 24},
      {'"' + std::string(1000, 'x') + '"', 1002},
  };
  for (const auto& c : cases) EXPECT_EQ(team_server::parsed_body_weight(c.body), c.weight) << c.body;
}

}  // namespace
}  // namespace movane::testing
