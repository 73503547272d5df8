#include <gtest/gtest.h>

#include "codex/codex_usage.h"

#include <nlohmann/json.hpp>

namespace movane::codex {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1700000000;

json window(double used, json length, json after = nullptr, json at = nullptr) {
  json w = {{"used_percent", used}, {"limit_window_seconds", length}};
  if (!after.is_null()) w["reset_after_seconds"] = after;
  if (!at.is_null()) w["reset_at"] = at;
  return w;
}

TEST(CodexWindows, AssignsPrimaryAndSecondary) {
  struct Case {
    const char* name;
    json reply;
    std::optional<double> session;
    std::optional<double> weekly;
  };
  std::vector<Case> cases{
      {"weekly-long primary alone", {{"rate_limit", {{"primary_window", window(1, 604800)}}}}, std::nullopt, 1},
      {"six days exactly", {{"rate_limit", {{"primary_window", window(1, 518400)}}}}, std::nullopt, 1},
      {"short primary alone", {{"rate_limit", {{"primary_window", window(1, 18000)}}}}, 1, std::nullopt},
      {"both, long primary",
       {{"rate_limit", {{"primary_window", window(1, 604800)}, {"secondary_window", window(2, 604800)}}}},
       1,
       2},
      {"secondary alone", {{"rate_limit", {{"secondary_window", window(2, 18000)}}}}, std::nullopt, 2},
      {"fractional length counts as zero",
       {{"rate_limit", {{"primary_window", window(1, 604800.0)}}}},
       1,
       std::nullopt},
      {"length beyond 64 bits counts as zero",
       {{"rate_limit", {{"primary_window", window(1, 18446744073709551615ull)}}}},
       1,
       std::nullopt},
      {"used_percent missing",
       {{"rate_limit", {{"primary_window", {{"limit_window_seconds", 1}}}}}},
       std::nullopt,
       std::nullopt},
      {"used_percent not a number",
       {{"rate_limit", {{"primary_window", {{"used_percent", "5"}}}}}},
       std::nullopt,
       std::nullopt},
      {"rate_limit not an object", {{"rate_limit", json::array()}}, std::nullopt, std::nullopt},
      {"reply not an object", json::array({1}), std::nullopt, std::nullopt},
      {"clamped", {{"rate_limit", {{"primary_window", window(250, 60)}}}}, 100, std::nullopt},
      {"clamped below", {{"rate_limit", {{"primary_window", window(-3, 60)}}}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = find_rate_limit_window(c.reply, kNow);
    EXPECT_EQ(w.session ? std::optional(w.session->usedPercent) : std::nullopt, c.session) << c.name;
    EXPECT_EQ(w.weekly ? std::optional(w.weekly->usedPercent) : std::nullopt, c.weekly) << c.name;
  }
}

TEST(CodexWindows, ResetTime) {
  struct Case {
    const char* name;
    json after;
    json at;
    std::optional<std::string> resets_at;
  };
  std::vector<Case> cases{
      {"after wins over at", 3600, 0, "2023-11-14T23:13:20+00:00"},
      {"negative after is in the past", -3600, nullptr, "2023-11-14T21:13:20+00:00"},
      {"fractional after falls through", 1.5, 0, "1970-01-01T00:00:00+00:00"},
      {"fractional at gives none", nullptr, 1.5, std::nullopt},
      {"at alone", nullptr, 1700000000, "2023-11-14T22:13:20+00:00"},
      {"overflowing after falls through", INT64_MAX, 86400, "1970-01-02T00:00:00+00:00"},
      {"at beyond the calendar", nullptr, INT64_MAX, std::nullopt},
      {"neither", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    json w = window(10, 60, c.after, c.at);
    auto parsed = parse_codex_window(&w, kNow);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->window.resetsAt, c.resets_at) << c.name;
  }
}

}  // namespace
}  // namespace movane::codex
