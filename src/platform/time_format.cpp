/*
 * Converts Unix seconds to UTC text and calendar dates to and from text, without the C library's
 * time functions or time zones. Seconds are split into a day count and a time of day, and the day
 * count becomes a year, month and day by integer arithmetic. Formatting and parsing share the same
 * year limits, and unsupported input gives an empty optional.
 */
#include "platform/time_format.h"

#include <cstdio>
#include <cstdlib>

namespace movane::platform {
namespace {

constexpr int kMinYear = -262143;
constexpr int kMaxYear = 262142;

std::string format_year(int year) {
  char buf[16];
  // The width of five below includes the sign: -5 gives "-0005" and 10000 gives "+10000".
  if (year >= 0 && year <= 9999)
    std::snprintf(buf, sizeof buf, "%04d", year);
  else
    std::snprintf(buf, sizeof buf, "%+05d", year);
  return buf;
}

std::string two_digits(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

// Proleptic Gregorian calendar over 64-bit day counts (the civil-from-days algorithm of
// Howard Hinnant's date library, whose own year type stops at 32767).
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Day 0 is 1970-01-01. Years are counted from March, so the leap day falls last. For z = 0 the
// shift gives 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year
// 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Rounds down for negative days too, which keeps doe within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(long long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1..12, as it indexes the table.
unsigned days_in_month(long long year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Reads between `min` and `max` ASCII digits at `pos`; advances `pos`.
std::optional<long long> read_digits(const std::string& s, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t start = pos;
  long long value = 0;
  while (pos < s.size() && pos - start < max && s[pos] >= '0' && s[pos] <= '9') {
    // Tested before multiplying, so a long run of digits cannot overflow; leading zeros pass.
    if (value > 100000000000LL) return std::nullopt;  // far beyond any supported year
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < min) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = unix_seconds / kDay;
  std::int64_t rest = unix_seconds % kDay;
  // Division truncates toward zero, so second -1 gives day 0 and rest -1; this turns it into day
  // -1 and 86399, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += kDay;
    days -= 1;
  }
  Civil c = civil_from_days(days);
  // Must precede the narrowing of the year to int.
  if (c.year < kMinYear || c.year > kMaxYear) return std::nullopt;
  return format_year(static_cast<int>(c.year)) + "-" + two_digits(c.month) + "-" + two_digits(c.day) + "T" +
         two_digits(rest / 3600) + ":" + two_digits(rest % 3600 / 60) + ":" + two_digits(rest % 60) + "+00:00";
}

std::optional<CalendarDate> parse_calendar_date(const std::string& text) {
  std::size_t pos = 0;
  bool negative = false;
  std::optional<long long> year;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
    year = read_digits(text, pos, 1, std::string::npos);
  } else {
    // Without a sign, a fifth digit stands where the hyphen is expected, so "12345-01-01" is
    // refused.
    year = read_digits(text, pos, 1, 4);
  }
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto month = read_digits(text, pos, 1, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto day = read_digits(text, pos, 1, 2);
  if (!day || pos != text.size()) return std::nullopt;
  long long signed_year = negative ? -*year : *year;
  if (signed_year < kMinYear || signed_year > kMaxYear) return std::nullopt;
  // The month is checked before days_in_month uses it. 2024-02-29 passes, 2023-02-29 does not.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(signed_year, static_cast<unsigned>(*month)))
    return std::nullopt;
  return CalendarDate{static_cast<int>(signed_year), static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

std::string format_calendar_date(const CalendarDate& date) {
  return format_year(date.year) + "-" + two_digits(date.month) + "-" + two_digits(date.day);
}

}  // namespace movane::platform
