/*
 * Reads the Codex sign-in file, takes account details and expiry out of its tokens, and asks the
 * ChatGPT service for the rate-limit windows. Without a usable access token the snapshot stays
 * blank and signed out; later problems become its error text while email and plan are kept. The
 * reply's windows are sorted into session and weekly by position and length, and a plan named in
 * the reply replaces the one from the tokens.
 */
#include "codex/codex_usage.h"

#include <nlohmann/json.hpp>

#include "json/bounded.h"

#include <limits>

#include "codex/jwt.h"
#include "usage/usage_cache.h"
#include "usage/usage_files.h"
#include "platform/time_format.h"

namespace movane::codex {

using usage::as_i64;
using usage::as_string;
using usage::blank_usage_snapshot;
using usage::capitalize_plan;
using usage::chatgpt_usage_service;
using usage::clamp_percent;
using usage::codex_usage_cache;
using usage::config_folder;
using usage::make_usage_client;
using usage::member;
using usage::read_json_file;
using usage::read_usage_cached;
using usage::trim_white_space;
using usage::unix_millis_now;
using usage::UsageService;
using usage::UsageSnapshot;
using usage::write_usage_snapshot;

namespace {

// The claim under which OpenAI's tokens carry the ChatGPT account details.
constexpr const char* kAuthClaim = "https://api.openai.com/auth";
constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr std::int64_t kWeekLikeSeconds = 518400;  // six days

constexpr const char* kExpired = "Your Codex sign-in has expired. Run Codex once to refresh it, then press Refresh.";
constexpr const char* kNoClient = "Could not initialize the Codex usage connection. Restart the app and try again.";
constexpr const char* kNoResponse = "Couldn't reach ChatGPT. Check your connection and press Refresh.";
constexpr const char* kRejected = "ChatGPT rejected the saved sign-in. Run Codex to sign in again, then press Refresh.";
constexpr const char* kTooMany = "Too many requests. Try again in a minute.";
constexpr const char* kUnreadable = "ChatGPT sent a usage reply Movane couldn't read.";
constexpr const char* kNoNumbers = "ChatGPT returned no usage numbers for this plan.";

std::string not_available(long status) {
  return "Codex usage isn't available right now (HTTP " + std::to_string(status) + ").";
}

struct CodexCredentials {
  std::string access_token;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> plan;
  std::optional<std::int64_t> expires_at_ms;
};

// The access token is consulted when the ID token is absent, undecodable or lacks the auth claim.
// If the ID token has that claim but no plan inside it, the result is no plan; the access token is
// not tried.
std::optional<std::string> plan_from_claims(const std::optional<nlohmann::json>& id_claims,
                                            const std::optional<nlohmann::json>& access_claims) {
  const nlohmann::json* auth = id_claims ? member(*id_claims, kAuthClaim) : nullptr;
  if (!auth && access_claims) auth = member(*access_claims, kAuthClaim);
  auto plan = as_string(member(auth, "chatgpt_plan_type"));
  if (!plan) return std::nullopt;
  return capitalize_plan(*plan);
}

std::optional<std::int64_t> expiry_ms(const std::optional<nlohmann::json>& access_claims) {
  if (!access_claims) return std::nullopt;
  auto exp = as_i64(member(*access_claims, "exp"));
  // Bounds that keep the multiplication by 1000 from overflowing, which would be undefined for a
  // signed integer. The largest accepted value is 9223372036854775 seconds; anything beyond is
  // treated as no expiry.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (!exp || *exp > kMax || *exp < kMin) return std::nullopt;
  return *exp * 1000;
}

// Nothing when the user is not signed in.
std::optional<CodexCredentials> read_credentials() {
  auto home = codex_home_folder();
  if (!home) return std::nullopt;
  auto auth = read_json_file(*home / "auth.json");
  if (!auth) return std::nullopt;
  const nlohmann::json* tokens = member(*auth, "tokens");
  auto access = as_string(member(tokens, "access_token"));
  if (!access) return std::nullopt;
  CodexCredentials c;
  c.access_token = trim_white_space(*access);
  // Tested after trimming, so a token of white space alone also counts as signed out.
  if (c.access_token.empty()) return std::nullopt;
  std::optional<nlohmann::json> id_claims;
  if (auto id = as_string(member(tokens, "id_token"))) id_claims = decode_jwt_payload(*id);
  // A token that does not decode as a JWT is still used for the request; it merely yields no
  // expiry and no plan of its own.
  auto access_claims = decode_jwt_payload(c.access_token);
  c.plan = plan_from_claims(id_claims, access_claims);
  c.account_id = as_string(member(tokens, "account_id"));
  if (id_claims) c.email = as_string(member(*id_claims, "email"));
  c.expires_at_ms = expiry_ms(access_claims);
  return c;
}

// Gives the reset moment in Unix seconds, preferring the relative delay: now 1700000000 with a
// delay of 3600 gives 1700003600. If the delay is missing or the sum overflows, the absolute
// reset_at is used instead.
std::optional<std::int64_t> reset_second(const nlohmann::json& window, std::int64_t now) {
  if (auto after = as_i64(member(window, "reset_after_seconds"))) {
    std::int64_t at = 0;
    if (!__builtin_add_overflow(now, *after, &at)) return at;
  }
  return as_i64(member(window, "reset_at"));
}

void read_usage_reply(UsageSnapshot& s, const platform::HttpResponse& response) {
  if (!response.body_complete) {
    s.error = kUnreadable;
    return;
  }
  auto parsed = movane::json::parse_bounded(response.body);
  if (!parsed) {
    s.error = kUnreadable;
    return;
  }
  const nlohmann::json& reply = *parsed;
  // The clock gives milliseconds while window times are in seconds, hence the division.
  auto windows = find_rate_limit_window(reply, unix_millis_now() / 1000);
  s.session = windows.session;
  s.weekly = windows.weekly;
  // Overwrites the plan from the tokens, which may be older than the reply; a reply without a plan
  // leaves that one in place.
  if (auto plan = as_string(member(reply, "plan_type"))) s.plan = capitalize_plan(*plan);
  if (!s.session && !s.weekly) s.error = kNoNumbers;
}

}  // namespace

std::optional<std::filesystem::path> codex_home_folder() { return config_folder("CODEX_HOME", ".codex"); }

std::optional<CodexWindow> parse_codex_window(const nlohmann::json* window, std::int64_t now) {
  const nlohmann::json* used = member(window, "used_percent");
  if (!used || !used->is_number()) return std::nullopt;
  CodexWindow out;
  out.window.usedPercent = clamp_percent(used->get<double>());
  // An unknown length becomes 0, which is below the week-like limit, so such a primary window is
  // shown as the session.
  out.length_seconds = as_i64(member(window, "limit_window_seconds")).value_or(0);
  // The window can be dereferenced here because used_percent was found in it above.
  if (auto reset = reset_second(*window, now)) out.window.resetsAt = platform::format_rfc3339_utc(*reset);
  return out;
}

// A secondary window is taken as weekly whatever its length, and the primary is then the session.
// With a primary of 18000 seconds and a secondary of 604800, both are filled.
RateLimitWindows find_rate_limit_window(const nlohmann::json& reply, std::int64_t now) {
  const nlohmann::json* limits = member(reply, "rate_limit");
  auto primary = parse_codex_window(member(limits, "primary_window"), now);
  auto secondary = parse_codex_window(member(limits, "secondary_window"), now);
  RateLimitWindows out;
  if (secondary) out.weekly = secondary->window;
  if (!primary) return out;
  // A plan may report just one window, placed as primary. At 604800 seconds it reaches the 518400
  // limit and goes to weekly, leaving session empty; at 18000 it stays the session.
  if (primary->length_seconds >= kWeekLikeSeconds && !secondary)
    out.weekly = primary->window;
  else
    out.session = primary->window;
  return out;
}

UsageSnapshot read_codex_usage(const UsageService& service) {
  UsageSnapshot s = blank_usage_snapshot();
  auto credentials = read_credentials();
  if (!credentials) return s;
  s.signedIn = true;
  s.email = credentials->email;
  s.plan = credentials->plan;
  // Stops before any request once the expiry is reached. Credentials without a known expiry go on
  // to the service, whose 401 or 403 then reports the rejection.
  if (credentials->expires_at_ms && *credentials->expires_at_ms <= unix_millis_now()) {
    s.error = kExpired;
    return s;
  }
  auto client = make_usage_client(service);
  if (!client) {
    s.error = kNoClient;
    return s;
  }
  std::vector<platform::HttpHeader> headers{{"Authorization", "Bearer " + credentials->access_token, true}};
  // The account header is left out when the sign-in file has no account id, rather than sent
  // empty.
  if (credentials->account_id) headers.push_back({"ChatGPT-Account-Id", *credentials->account_id, false});
  auto response = client->get(service.base_url + kUsagePath, headers);
  if (!response) {
    s.error = kNoResponse;
    return s;
  }
  long status = response->status;
  // Unlike the 2xx range, these statuses have their own advice for the user, so they are matched
  // before the generic message. Just a 2xx reply has its body read.
  if (status == 401 || status == 403)
    s.error = kRejected;
  else if (status == 429)
    s.error = kTooMany;
  else if (status < 200 || status > 299)
    s.error = not_available(status);
  else
    read_usage_reply(s, *response);
  return s;
}

// The reading is handed over as a callback, so the cache can answer without contacting the
// service.
std::string codex_usage(bool force) {
  return write_usage_snapshot(
      read_usage_cached(codex_usage_cache(), force, [] { return read_codex_usage(chatgpt_usage_service()); }));
}

}  // namespace movane::codex
