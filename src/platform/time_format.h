#pragma once
// Date and date-time texts exchanged with the agent providers.
#include <cstdint>
#include <optional>
#include <string>

namespace movane::platform {

// A Unix second as an RFC 3339 UTC date-time without fractional seconds, e.g.
// "2023-11-14T22:13:20+00:00". Years outside 0..9999 carry a sign and at least four digits.
// Nothing for a second outside the supported calendar (years -262143..262142).
std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds);

struct CalendarDate {
  int year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
};

// Parses the whole text as "%Y-%m-%d": a year of one to four digits (more with a sign),
// a month and a day of one or two digits, forming a real date. Nothing otherwise.
std::optional<CalendarDate> parse_calendar_date(const std::string& text);

// "%Y-%m-%d", zero-padded: a four-digit year (signed outside 0..9999), two-digit month and day.
std::string format_calendar_date(const CalendarDate& date);

}  // namespace movane::platform
