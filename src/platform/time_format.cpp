#include "platform/time_format.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace movane::platform {
namespace {

constexpr int kMinYear = -262143;
constexpr int kMaxYear = 262142;

std::string format_year(int year) {
  char buf[16];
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

// Reads between `min` and `max` ASCII digits at `pos`; advances `pos`.
std::optional<long long> read_digits(const std::string& s, std::size_t& pos, std::size_t min,
                                     std::size_t max) {
  std::size_t start = pos;
  long long value = 0;
  while (pos < s.size() && pos - start < max && s[pos] >= '0' && s[pos] <= '9') {
    if (value > 100000000000LL) return std::nullopt;  // far beyond any supported year
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < min) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = unix_seconds / kDay;
  std::int64_t rest = unix_seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    days -= 1;
  }
  // Bound the day count before it narrows into the calendar's 32-bit day type.
  if (days < -100000000 || days > 100000000) return std::nullopt;
  date::sys_days day{date::days{static_cast<int>(days)}};
  date::year_month_day ymd{day};
  int year = static_cast<int>(ymd.year());
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return format_year(year) + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
         two_digits(static_cast<unsigned>(ymd.day())) + "T" + two_digits(rest / 3600) + ":" +
         two_digits(rest % 3600 / 60) + ":" + two_digits(rest % 60) + "+00:00";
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
    year = read_digits(text, pos, 1, 4);
  }
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto month = read_digits(text, pos, 1, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto day = read_digits(text, pos, 1, 2);
  if (!day || pos != text.size()) return std::nullopt;
  long long signed_year = negative ? -*year : *year;
  if (signed_year < kMinYear || signed_year > kMaxYear) return std::nullopt;
  date::year_month_day ymd{date::year{static_cast<int>(signed_year)},
                           date::month{static_cast<unsigned>(*month)},
                           date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return std::nullopt;
  return CalendarDate{static_cast<int>(signed_year), static_cast<unsigned>(*month),
                      static_cast<unsigned>(*day)};
}

std::string format_calendar_date(const CalendarDate& date) {
  return format_year(date.year) + "-" + two_digits(date.month) + "-" + two_digits(date.day);
}

}  // namespace movane::platform
