/*
 * Reads the saved Claude Code sign-in from disk, asks the usage service for the current windows
 * and turns the outcome into one snapshot. Missing or empty credentials give a blank, signed-out
 * snapshot; after that point each failure is stored as error text beside the account details
 * already read. The sign-in file is read afresh for each reading, so a token renewed by Claude
 * Code is picked up by the next one.
 */
#include "claude/claude_usage.h"

#include <nlohmann/json.hpp>

#include "json/bounded.h"

#include "usage/usage_cache.h"
#include "usage/usage_files.h"

namespace movane::claude {
namespace {

using usage::as_i64;
using usage::as_string;
using usage::member;
using usage::read_json_file;

constexpr const char* kUsagePath = "/api/oauth/usage";

constexpr const char* kExpired =
    "Your Claude sign-in has expired. Open Claude Code once to refresh it, then press Refresh.";
constexpr const char* kNoClient = "Could not initialize the Claude usage connection. Restart the app and try again.";
constexpr const char* kNoResponse = "Couldn't reach Anthropic. Check your connection and press Refresh.";
constexpr const char* kTooMany = "Too many requests. Try again in a minute.";
constexpr const char* kRejected =
    "Claude rejected the saved sign-in. Open Claude Code to sign in again, then press Refresh.";
constexpr const char* kUnreadable = "Claude sent a usage reply Movane couldn't read.";
constexpr const char* kNoNumbers = "Claude returned no usage numbers for this plan.";

std::string not_available(long status) {
  return "Claude usage isn't available right now (HTTP " + std::to_string(status) + ").";
}

struct ClaudeCredentials {
  std::string access_token;
  std::optional<std::int64_t> expires_at_ms;
  std::optional<std::string> plan;
};

// Returns nothing when the file cannot be read or the access token is missing or blank, which the
// caller treats as signed out. Expiry and plan are optional and do not affect that.
std::optional<ClaudeCredentials> read_credentials(const std::filesystem::path& folder) {
  auto file = read_json_file(folder / ".credentials.json");
  if (!file) return std::nullopt;
  const nlohmann::json* oauth = member(*file, "claudeAiOauth");
  auto access = as_string(member(oauth, "accessToken"));
  if (!access) return std::nullopt;
  ClaudeCredentials c;
  c.access_token = usage::trim_white_space(*access);
  if (c.access_token.empty()) return std::nullopt;
  c.expires_at_ms = as_i64(member(oauth, "expiresAt"));
  if (auto plan = as_string(member(oauth, "subscriptionType"))) c.plan = usage::capitalize_plan(*plan);
  return c;
}

// The folder holding `folder`, as a path's parent: none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(std::filesystem::path folder) {
  // Trailing slashes are cut first because parent_path of "/home/u/.claude/" would be
  // "/home/u/.claude" itself; after trimming it is "/home/u". The loop keeps one character, so "/"
  // survives to be refused below.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  folder = text;
  if (text.empty() || text == "/") return std::nullopt;
  return folder.parent_path();
}

void read_account(UsageSnapshot& s, const std::filesystem::path& folder) {
  auto account = read_json_file(folder / ".claude.json");
  // Looks inside the config folder first, then beside it: for "/home/u/.claude" the second try is
  // "/home/u/.claude.json". The fallback depends on the first file being unreadable, not on its
  // lacking account details.
  if (!account) {
    auto parent = parent_of(folder);
    if (parent) account = read_json_file(*parent / ".claude.json");
  }
  if (!account) return;
  const nlohmann::json* oauth = member(*account, "oauthAccount");
  s.email = as_string(member(oauth, "emailAddress"));
  s.organization = as_string(member(oauth, "organizationName"));
}

void read_usage_reply(UsageSnapshot& s, const platform::HttpResponse& response) {
  // A body that was cut short is not parsed at all and is reported like malformed JSON.
  auto parsed = response.body_complete ? movane::json::parse_bounded(response.body) : std::nullopt;
  if (!parsed) {
    s.error = kUnreadable;
    return;
  }
  const nlohmann::json& reply = *parsed;
  s.session = parse_claude_window(member(reply, "five_hour"));
  s.weekly = parse_claude_window(member(reply, "seven_day"));
  s.weeklyOpus = parse_claude_window(member(reply, "seven_day_opus"));
  // The Opus window alone does not count as an answer: without a session or weekly window the
  // error is set, though weeklyOpus keeps its value.
  if (!s.session && !s.weekly) s.error = kNoNumbers;
}

}  // namespace

std::optional<std::filesystem::path> claude_config_folder() {
  return usage::config_folder("CLAUDE_CONFIG_DIR", ".claude");
}

std::optional<UsageWindow> parse_claude_window(const nlohmann::json* window) {
  const nlohmann::json* utilization = member(window, "utilization");
  // A utilization that is a string or null drops the whole window, so its reset time is not
  // reported either.
  if (!utilization || !utilization->is_number()) return std::nullopt;
  UsageWindow out;
  out.usedPercent = usage::clamp_percent(utilization->get<double>());
  out.resetsAt = as_string(member(window, "resets_at"));
  return out;
}

UsageSnapshot read_claude_usage(const UsageService& service) {
  UsageSnapshot s = usage::blank_usage_snapshot();
  auto folder = claude_config_folder();
  if (!folder) return s;
  auto credentials = read_credentials(*folder);
  if (!credentials) return s;
  read_account(s, *folder);
  // Set before the expiry check and the request, so a later failure still shows the user as signed
  // in, with plan and account.
  s.signedIn = true;
  s.plan = credentials->plan;
  // A token whose expiry is this very millisecond already counts as expired, and no request is
  // sent. A missing expiry passes, leaving the service to accept or reject the token.
  if (credentials->expires_at_ms && *credentials->expires_at_ms <= usage::unix_millis_now()) {
    s.error = kExpired;
    return s;
  }
  auto client = usage::make_usage_client(service);
  if (!client) {
    s.error = kNoClient;
    return s;
  }
  auto response = client->get(
      service.base_url + kUsagePath,
      {{"Authorization", "Bearer " + credentials->access_token, true}, {"anthropic-beta", "oauth-2025-04-20", false}});
  if (!response) {
    s.error = kNoResponse;
    return s;
  }
  long status = response->status;
  // 429 and 401 must be tested ahead of the general range check, which would otherwise give them
  // the generic text with the status number.
  if (status == 429)
    s.error = kTooMany;
  else if (status == 401)
    s.error = kRejected;
  else if (status < 200 || status > 299)
    s.error = not_available(status);
  else
    read_usage_reply(s, *response);
  return s;
}

std::string claude_usage(bool force) {
  return usage::write_usage_snapshot(usage::read_usage_cached(
      usage::claude_usage_cache(), force, [] { return read_claude_usage(usage::anthropic_usage_service()); }));
}

}  // namespace movane::claude
