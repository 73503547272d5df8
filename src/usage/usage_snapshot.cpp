/*
 * Turns the usage structs into compact JSON text and holds the small helpers for filling them: the
 * clock reading, the blank and error snapshots, the plan name and the percent clamp. Each write
 * function builds an ordered_json tree, with the window, grant and credit builders nested into the
 * snapshot's, and passes it to compact(). Insertion order becomes the order of keys in the text,
 * so moving an assignment changes the output. An absent optional is written as null, except
 * credits, whose key is left out.
 */
#include "usage/usage_snapshot.h"
#include "json/compact.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

namespace movane::usage {
namespace {

using ordered = nlohmann::ordered_json;

// Both arms are spelled as ordered because a conditional expression needs one common type.
ordered optional_text(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

// Non-finite floats have no JSON form; the readers never store one.
ordered number(double value) { return std::isfinite(value) ? ordered(value) : ordered(nullptr); }

ordered optional_number(const std::optional<double>& value) { return value ? number(*value) : ordered(nullptr); }

ordered window_json(const UsageWindow& w) {
  ordered out = ordered::object();
  out["usedPercent"] = number(w.usedPercent);
  out["resetsAt"] = optional_text(w.resetsAt);
  return out;
}

ordered optional_window(const std::optional<UsageWindow>& w) { return w ? window_json(*w) : ordered(nullptr); }

ordered grant_json(const CreditGrant& g) {
  ordered out = ordered::object();
  out["name"] = g.name;
  out["used"] = number(g.used);
  out["total"] = number(g.total);
  out["expiresAt"] = optional_text(g.expiresAt);
  // Tests for presence, not value: a grant that ends today has 0 here and is written as 0, not
  // null.
  out["daysUntilExpiry"] = g.daysUntilExpiry ? ordered(*g.daysUntilExpiry) : ordered(nullptr);
  return out;
}

ordered grants_json(const std::vector<CreditGrant>& grants) {
  ordered out = ordered::array();
  for (const auto& g : grants) out.push_back(grant_json(g));
  return out;
}

ordered credits_json(const CreditUsage& c) {
  ordered out = ordered::object();
  out["used"] = number(c.used);
  out["limit"] = optional_number(c.limit);
  out["resetsAt"] = optional_text(c.resetsAt);
  out["overagesEnabled"] = c.overagesEnabled;
  out["overageUsed"] = optional_number(c.overageUsed);
  out["bonus"] = grants_json(c.bonus);
  out["addOns"] = grants_json(c.addOns);
  return out;
}

ordered snapshot_json(const UsageSnapshot& s) {
  ordered out = ordered::object();
  out["signedIn"] = s.signedIn;
  out["email"] = optional_text(s.email);
  out["organization"] = optional_text(s.organization);
  out["plan"] = optional_text(s.plan);
  out["session"] = optional_window(s.session);
  out["weekly"] = optional_window(s.weekly);
  out["weeklyOpus"] = optional_window(s.weeklyOpus);
  if (s.credits) out["credits"] = credits_json(*s.credits);
  out["fetchedAt"] = s.fetchedAt;
  out["error"] = optional_text(s.error);
  return out;
}

std::string compact(const ordered& value) { return json::compact_text(value); }

}  // namespace

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

UsageSnapshot blank_usage_snapshot() {
  UsageSnapshot s;
  s.fetchedAt = unix_millis_now();
  return s;
}

UsageSnapshot error_usage_snapshot(std::string text) {
  UsageSnapshot s = blank_usage_snapshot();
  s.error = std::move(text);
  return s;
}

std::string write_usage_snapshot(const UsageSnapshot& snapshot) { return compact(snapshot_json(snapshot)); }
std::string write_usage_window(const UsageWindow& window) { return compact(window_json(window)); }
std::string write_credit_usage(const CreditUsage& credits) { return compact(credits_json(credits)); }
std::string write_credit_grant(const CreditGrant& grant) { return compact(grant_json(grant)); }

std::string capitalize_plan(const std::string& text) {
  if (text.empty()) return text;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t end = 0;
  UChar32 first = 0;
  // Moves end past the first character and sets first negative when the bytes are malformed. For a
  // two-byte letter end becomes 2, which is where the unchanged rest begins.
  U8_NEXT(bytes, end, length, first);
  if (first < 0) return text;  // not UTF-8: leave it as it came
  // One code point takes at most two UTF-16 units. The append below checks no bounds, so it relies
  // on this size and on the negative case having returned already.
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, first);
  // Upper case can be longer than its source, as "ß" becomes "SS", so there is room for more than
  // two units.
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t upper_length = u_strToUpper(upper, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) return text;
  char out[32];
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &out_length, upper, upper_length, &status);
  if (U_FAILURE(status)) return text;
  // For "ßx" this joins "SS" and "x".
  return std::string(out, static_cast<std::size_t>(out_length)) + text.substr(end);
}

double clamp_percent(double value) {
  // NaN fails both comparisons and is returned as it is; infinities end up at 0 or 100.
  if (value < 0.0) return 0.0;
  if (value > 100.0) return 100.0;
  return value;
}

}  // namespace movane::usage
