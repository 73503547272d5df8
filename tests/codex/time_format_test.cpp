/*
 * Checks the conversion of Unix seconds to RFC 3339 UTC text, and the parsing and rewriting of
 * calendar dates. Each test walks a table in which nullopt means the input must be refused, and
 * names the failing input in its message. The tests share no state.
 */
#include "platform/time_format.h"

#include <gtest/gtest.h>

namespace movane::platform {
namespace {

TEST(TimeFormat, Rfc3339FromUnixSeconds) {
  struct Case {
    std::int64_t seconds;
    std::optional<std::string> text;
  };
  // Several rows straddle a limit: 253402300799 still prints year 9999, while one second more
  // needs a fifth digit and gains a plus sign.
  std::vector<Case> cases{
      {0, "1970-01-01T00:00:00+00:00"},
      {1700000000, "2023-11-14T22:13:20+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {253402300800, "+10000-01-01T00:00:00+00:00"},
      {-62135596800, "0001-01-01T00:00:00+00:00"},
      {-62167219200, "0000-01-01T00:00:00+00:00"},
      {-62167219201, "-0001-12-31T23:59:59+00:00"},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
      {8210266876799, "+262142-12-31T23:59:59+00:00"},
      {8210266876800, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds), c.text) << c.seconds;
}

TEST(TimeFormat, CalendarDates) {
  struct Case {
    std::string text;
    std::optional<std::string> normalized;
  };
  std::vector<Case> cases{
      {"2025-08-01", "2025-08-01"},
      {"2025-8-1", "2025-08-01"},
      {"25-08-01", "0025-08-01"},
      {"+12025-08-01", "+12025-08-01"},
      {"2024-02-29", "2024-02-29"},
      {"2025-02-29", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-08-01T00:00:00Z", std::nullopt},
      {" 2025-08-01", std::nullopt},
      {"2025-08-01 ", std::nullopt},
      {"12025-08-01", std::nullopt},
      {"2025-008-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto date = parse_calendar_date(c.text);
    // A parsed date is compared through its written form, so 2025-8-1 must come back padded as
    // 2025-08-01.
    EXPECT_EQ(date ? std::optional(format_calendar_date(*date)) : std::nullopt, c.normalized) << c.text;
  }
}

}  // namespace
}  // namespace movane::platform
