/*
 * Pins the exact JSON text written for usage snapshots, windows and credits, together with the
 * helpers that build error snapshots, capitalize plan names and clamp percentages. The writer
 * tests compare whole strings, so a change in key order, spacing, number form or null handling
 * fails them even when the JSON means the same.
 */
#include "usage/usage_snapshot.h"

#include <gtest/gtest.h>

namespace movane::usage {
namespace {

TEST(UsageSnapshot, BlankSnapshotWritesEveryKeyButCredits) {
  UsageSnapshot s;
  s.fetchedAt = 1700000000123;
  // Unset optional values are written as null, but credits is left out altogether when unset.
  EXPECT_EQ(write_usage_snapshot(s), R"({"signedIn":false,"email":null,"organization":null,"plan":null,"session":null,)"
                                     R"("weekly":null,"weeklyOpus":null,"fetchedAt":1700000000123,"error":null})");
}

TEST(UsageSnapshot, FullSnapshotKeepsKeyOrderAndFloatForm) {
  UsageSnapshot s;
  s.signedIn = true;
  s.email = "a@b.c";
  s.organization = "Org \"q\"";
  s.plan = "Pro";
  // A whole double keeps its fraction, 12.0 and not 12, while the time text passes through with
  // its microseconds and offset untouched.
  s.session = UsageWindow{12.0, "2025-01-01T00:00:00.123456+00:00"};
  s.weekly = UsageWindow{0.1, std::nullopt};
  s.weeklyOpus = UsageWindow{100.0, std::nullopt};
  s.fetchedAt = -5;
  s.error = "x";
  EXPECT_EQ(write_usage_snapshot(s),
            R"({"signedIn":true,"email":"a@b.c","organization":"Org \"q\"","plan":"Pro",)"
            R"("session":{"usedPercent":12.0,"resetsAt":"2025-01-01T00:00:00.123456+00:00"},)"
            R"("weekly":{"usedPercent":0.1,"resetsAt":null},)"
            R"("weeklyOpus":{"usedPercent":100.0,"resetsAt":null},"fetchedAt":-5,"error":"x"})");
}

TEST(UsageSnapshot, CreditsAreWrittenWhenPresent) {
  UsageSnapshot s;
  s.signedIn = true;
  s.plan = "KIRO PRO";
  s.fetchedAt = 7;
  CreditUsage c;
  c.used = 5;
  c.limit = 50;
  c.resetsAt = "2025-08-01";
  c.overagesEnabled = true;
  c.overageUsed = 0.25;
  c.bonus.push_back({"Bonus credits", 1, 10, std::nullopt, std::nullopt});
  // The day count is the largest unsigned 64-bit value. It comes out digit for digit only if it
  // never passes through a signed integer or a double.
  c.addOns.push_back({"Pack", 2.5, 3, "soon", 18446744073709551615ull});
  s.credits = c;
  EXPECT_EQ(write_usage_snapshot(s),
            R"({"signedIn":true,"email":null,"organization":null,"plan":"KIRO PRO","session":null,)"
            R"("weekly":null,"weeklyOpus":null,"credits":{"used":5.0,"limit":50.0,)"
            R"("resetsAt":"2025-08-01","overagesEnabled":true,"overageUsed":0.25,)"
            R"("bonus":[{"name":"Bonus credits","used":1.0,"total":10.0,"expiresAt":null,)"
            R"("daysUntilExpiry":null}],"addOns":[{"name":"Pack","used":2.5,"total":3.0,)"
            R"("expiresAt":"soon","daysUntilExpiry":18446744073709551615}]},"fetchedAt":7,"error":null})");
  // Empty lists are written as [] and not as null, and used starts at 0.0 while the unset limit is
  // null.
  CreditUsage empty;
  EXPECT_EQ(write_credit_usage(empty), R"({"used":0.0,"limit":null,"resetsAt":null,"overagesEnabled":false,)"
                                       R"("overageUsed":null,"bonus":[],"addOns":[]})");
}

TEST(UsageSnapshot, FloatsRoundTripInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // 33.333333333333336 needs all 17 digits to read back as the same double, whereas 1.5 gets no
  // padding. JSON has no infinity, so null stands in its place.
  for (auto c : std::vector<Case>{{33.333333333333336, "33.333333333333336"},
                                  {1.5, "1.5"},
                                  {0.0, "0.0"},
                                  {std::numeric_limits<double>::infinity(), "null"}})
    EXPECT_EQ(write_usage_window({c.value, std::nullopt}),
              std::string(R"({"usedPercent":)") + c.text + R"(,"resetsAt":null})");
}

TEST(UsageSnapshot, ErrorSnapshotIsBlankWithText) {
  // Taken before the call so that the stamp can be bracketed: fetchedAt must lie between this time
  // and the one read at the end, with equality allowed because both may fall in the same
  // millisecond.
  auto before = unix_millis_now();
  auto s = error_usage_snapshot("Broken.");
  EXPECT_FALSE(s.signedIn);
  EXPECT_EQ(s.error, "Broken.");
  EXPECT_FALSE(s.credits);
  EXPECT_GE(s.fetchedAt, before);
  EXPECT_LE(s.fetchedAt, unix_millis_now());
}

TEST(UsageSnapshot, CapitalizePlan) {
  // Upper-casing the first character can change its length: the two bytes of sharp s become SS,
  // and the three-byte ligature becomes FF. The accented literals are split because c is a hex
  // digit and would otherwise be read as part of the escape before it.
  std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"plus", "Plus"},
      {"pro", "Pro"},
      {"max", "Max"},
      {"Team", "Team"},
      {"\xc3\x9f", "SS"},
      {"\xc3\xa9"
       "co",
       "\xc3\x89"
       "co"},
      {"1x", "1x"},
      {"\xef\xac\x80z", "FFz"},  // the ligature ff
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalize_plan(in), out) << in;
}

TEST(UsageSnapshot, ClampPercent) {
  // Values beyond either end are pulled to the nearest bound, 140 to 100 and -3 to 0; those
  // inside, and the bound 100 itself, come back unchanged.
  EXPECT_EQ(clamp_percent(140), 100.0);
  EXPECT_EQ(clamp_percent(-3), 0.0);
  EXPECT_EQ(clamp_percent(42.5), 42.5);
  EXPECT_EQ(clamp_percent(100), 100.0);
}

}  // namespace
}  // namespace movane::usage
