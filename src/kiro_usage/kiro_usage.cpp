/*
 * Starts the Kiro program as a child, speaks JSON-RPC with it over line-based pipes and maps the
 * answer to a usage snapshot. read_kiro_usage runs kiro_usage_exchange under a deadline; the
 * exchange sends "initialize", then the usage request, and gives the result to map_kiro_usage. The
 * reply is treated as loosely typed: the small readers return none for a missing or mistyped
 * field, so one bad optional field does not spoil the reading. Failures travel as error sentences
 * and end up inside the snapshot.
 */
#include "kiro_usage/kiro_usage.h"

#include <cmath>
#include <cstdio>

#include "kiro/acp_client.h"
#include "models/agent_cli.h"
#include "models/json_lines.h"
#include "platform/child_exchange.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::kiro_usage {
namespace {

using nlohmann::json;

// Bounds on what one reply can cost: messages read per request, grants looked at per list, and the
// length handed to utf8_prefix for names, plan and expiry text.
constexpr std::size_t kMaxMessages = 256;
constexpr std::size_t kMaxGrants = 128;
constexpr std::size_t kMaxText = 80;

// The pointer leads into the given value and lives no longer than it does. A value that is not an
// object gives null just like a missing key, so callers need no type check first.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<double> non_negative(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  double d = value->get<double>();
  // NaN and infinity are refused along with negatives, because a comparison with NaN is false and
  // would let it pass the second test.
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

std::optional<std::string> cut_text(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return platform::utf8_prefix(value->get_ref<const std::string&>(), kMaxText);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A whole "%Y-%m-%d" date, written back zero-padded; anything else (a date-time too) is none.
std::optional<std::string> calendar_date(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& s = value->get_ref<const std::string&>();
  int y = 0, m = 0, d = 0, used = 0;
  // "%d" skips leading white space and takes a sign, so " 2025-01-02" and "-2025-01-02" are
  // refused before the scan.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  // "%n" stores how many characters were read and is not counted in the return value, hence 3 and
  // not 4. "2025-2-3" gives used 8, the whole text, and comes back as "2025-02-03";
  // "2025-02-03T00:00" stops at 10 and is refused below.
  if (std::sscanf(s.c_str(), "%d-%2d-%2d%n", &y, &m, &d, &used) != 3) return std::nullopt;
  // The scan also takes a sign or a space before the month and day, as in "2025-+2-03", so those
  // characters are refused anywhere. A minus there gives a negative number, which the range checks
  // catch.
  if (static_cast<std::size_t>(used) != s.size() || s.find_first_of("+ ") != std::string::npos) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  // For 2024-02-29 the limit is 28 + 1 = 29 and the date passes; for 2023-02-29 it stays 28 and
  // the date is none. The month check must come first, as it keeps the table index between 0 and
  // 11.
  if (d > kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return std::string(out);
}

// Finds the first breakdown whose type is "CREDIT", skipping malformed ones. The result points
// into data, so data must outlive it.
const json* credit_entry(const json& data) {
  const json* breakdowns = member(data, "usageBreakdowns");
  if (!breakdowns || !breakdowns->is_array()) return nullptr;
  for (const auto& e : *breakdowns) {
    const json* type = member(e, "resourceType");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "CREDIT") return &e;
  }
  return nullptr;
}

std::optional<std::uint64_t> whole_days(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned; this branch serves signed values built in
  // code. A fraction such as 3.5, and even 3.0, is none.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Repeats the request's id so the other side can match the refusal. The request must have an "id":
// operator[] on a const object may not be used with a missing key.
json error_answer(const json& request) {
  return {{"error", {{"code", -32601}, {"message", "Unsupported client method"}}},
          {"id", request["id"]},
          {"jsonrpc", "2.0"}};
}

}  // namespace

std::vector<CreditGrant> read_credit_grants(const json& value, const std::string& default_name) {
  std::vector<CreditGrant> out;
  if (!value.is_array()) return out;
  std::size_t looked = 0;
  for (const auto& e : value) {
    // Counts entries looked at, not entries kept, so a list full of unusable ones is bounded too:
    // if the first 128 lack numbers, the result is empty however many follow.
    if (looked++ >= kMaxGrants) break;
    auto used = non_negative(member(e, "used"));
    auto total = non_negative(member(e, "total"));
    if (!used || !total) continue;
    CreditGrant g;
    // The default name covers a missing or non-string name. An empty string in the reply is a
    // string and is kept.
    g.name = cut_text(member(e, "name")).value_or(platform::utf8_prefix(default_name, kMaxText));
    g.used = *used;
    g.total = *total;
    g.expiresAt = cut_text(member(e, "expiresAt"));
    g.daysUntilExpiry = whole_days(member(e, "daysUntilExpiry"));
    out.push_back(std::move(g));
  }
  return out;
}

// Needs a true "success", a CREDIT entry and its "used" number; each absence has its own error
// sentence. The other fields are optional and stay unset or false when unreadable.
Result<KiroUsageSnapshot> map_kiro_usage(const json& result) {
  const json* success = member(result, "success");
  if (!success || !success->is_boolean() || !success->get<bool>())
    return fail(
        "Kiro could not read account usage. Check your Kiro connection in Settings, then press "
        "Refresh.");
  // Stands in for absent members, so member() and read_credit_grants() meet a non-object or
  // non-array and return nothing. It is static because data may refer to it.
  static const json kNull;
  const json* data_member = member(result, "data");
  const json& data = data_member ? *data_member : kNull;
  const json* entry = credit_entry(data);
  if (!entry)
    return fail(
        "Kiro did not report credit usage for this account. View credits in Kiro or check with "
        "your account administrator.");
  auto used = non_negative(member(*entry, "used"));
  if (!used) return fail("Kiro returned unreadable credit usage. Update Kiro CLI and press Refresh.");
  CreditUsage credits;
  credits.used = *used;
  auto limit = non_negative(member(*entry, "limit"));
  const json* has_limit = member(*entry, "hasLimit");
  // A limit is taken when it is above zero and "hasLimit" is true. With limit 1000 and hasLimit
  // false, credits.limit is not assigned.
  if (limit && *limit > 0 && has_limit && has_limit->is_boolean() && has_limit->get<bool>()) credits.limit = limit;
  credits.resetsAt = calendar_date(member(data, "billingCycleReset"));
  KiroUsageSnapshot s;
  s.fetchedAt = unix_millis_now();
  s.plan = cut_text(member(data, "planName"));
  const json* overages = member(data, "overagesEnabled");
  credits.overagesEnabled = overages && overages->is_boolean() && overages->get<bool>();
  credits.overageUsed = non_negative(member(*entry, "currentOverages"));
  const json* bonus = member(data, "bonusCredits");
  const json* add_ons = member(data, "addOnCredits");
  credits.bonus = read_credit_grants(bonus ? *bonus : kNull, "Bonus credits");
  credits.addOns = read_credit_grants(add_ons ? *add_ons : kNull, "Add-on credits");
  s.signedIn = true;
  s.credits = std::move(credits);
  return s;
}

Result<json> kiro_usage_request(platform::BufferedReader& output, platform::PipeWriter& input, std::uint64_t id,
                                const std::string& method, const json& params) {
  json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  if (!models::write_json_line(input, request).ok()) return fail("Could not contact Kiro CLI.");
  // One message per pass, whatever its kind, so a program that keeps sending notifications cannot
  // hold the loop forever. Each request starts its own count.
  for (std::size_t handled = 0; handled < kMaxMessages; ++handled) {
    auto line = platform::read_bounded_line(output);
    if (!line.ok()) return fail("Could not read Kiro usage.");
    if (!*line) return fail("Kiro usage connection closed. Check your CLI version and sign-in.");
    auto message = models::parse_json_line(**line);
    if (!message) return fail("Kiro returned an unreadable usage reply.");
    bool has_method = member(*message, "method") != nullptr;
    bool has_id = member(*message, "id") != nullptr;
    // Both a method and an id mean the program is asking us something. It gets an error reply, so
    // it is not left waiting for an answer while we wait for ours.
    if (has_method && has_id) {
      if (!models::write_json_line(input, error_answer(*message)).ok()) return fail("Could not contact Kiro CLI.");
      continue;
    }
    // Notifications and replies to another id are passed over.
    if (has_method || !models::has_id(*message, id)) continue;
    // Tested before "result", so a reply with both is an error. A "result" of null still counts as
    // a reply and is left to the caller to judge.
    if (message->contains("error"))
      return fail(
          "Kiro CLI could not provide account usage. Update Kiro CLI, check its sign-in, then "
          "press Refresh.");
    if (message->contains("result")) return json((*message)["result"]);
    return fail("Kiro returned no usage response.");
  }
  return fail("Kiro returned too many messages during the usage check. Try Refresh.");
}

Result<KiroUsageSnapshot> kiro_usage_exchange(platform::PipeWriter& input, platform::BufferedReader& output) {
  // The result of "initialize" is dropped, but its failure ends the exchange before usage is asked
  // for.
  TRY(kiro_usage_request(output, input, 1, "initialize", kiro::kiro_initialize_params()));
  json result = TRY(kiro_usage_request(output, input, 2, "_kiro/account/getUsage", json::object()));
  return map_kiro_usage(result);
}

KiroUsageSnapshot read_kiro_usage(const KiroUsageLimits& limits) {
  auto cli = models::find_kiro_cli();
  if (!cli.ok()) return error_snapshot(cli.error());
  platform::SpawnOptions options;
  options.program = *cli;
  options.args = {"acp", "--agent-engine=v3"};
  options.in = platform::Stdio::Pipe;
  options.out = platform::Stdio::Pipe;
  auto child = platform::spawn_process(options);
  if (!child.ok()) return error_snapshot("Could not start Kiro CLI to read usage.");
  // Two layers of failure: no answer at all is reported as a timeout, and an answer may itself
  // hold an error from the exchange.
  auto answer = platform::run_child_exchange<Result<KiroUsageSnapshot>>(*child, limits.deadline, kiro_usage_exchange);
  if (!answer) return error_snapshot("Kiro usage check timed out. Check your connection and press Refresh.");
  if (!answer->ok()) return error_snapshot(answer->error());
  return std::move(**answer);
}

}  // namespace movane::kiro_usage
