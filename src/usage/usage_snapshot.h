#pragma once
// What a usage meter answers: the reading of one provider's plan limits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace movane::usage {

struct UsageWindow {
  double usedPercent = 0.0;  // 0..100
  std::optional<std::string> resetsAt;

  bool operator==(const UsageWindow&) const = default;
};

struct CreditGrant {
  std::string name;
  double used = 0.0;
  double total = 0.0;
  std::optional<std::string> expiresAt;
  std::optional<std::uint64_t> daysUntilExpiry;

  bool operator==(const CreditGrant&) const = default;
};

struct CreditUsage {
  double used = 0.0;
  std::optional<double> limit;
  std::optional<std::string> resetsAt;  // "%Y-%m-%d"
  bool overagesEnabled = false;
  std::optional<double> overageUsed;
  std::vector<CreditGrant> bonus;
  std::vector<CreditGrant> addOns;

  bool operator==(const CreditUsage&) const = default;
};

struct UsageSnapshot {
  bool signedIn = false;
  std::optional<std::string> email;
  std::optional<std::string> organization;
  std::optional<std::string> plan;
  std::optional<UsageWindow> session;
  std::optional<UsageWindow> weekly;
  std::optional<UsageWindow> weeklyOpus;
  std::optional<CreditUsage> credits;  // written only when present
  std::int64_t fetchedAt = 0;          // Unix milliseconds
  std::optional<std::string> error;

  bool operator==(const UsageSnapshot&) const = default;
};

// Wall-clock now in Unix milliseconds; 0 when the clock reads before 1970.
std::int64_t unix_millis_now();

// Not signed in, nothing known, fetched now.
UsageSnapshot blank_usage_snapshot();
// A blank snapshot carrying `text` as its error.
UsageSnapshot error_usage_snapshot(std::string text);

// Compact JSON with the keys in declared order.
std::string write_usage_snapshot(const UsageSnapshot& snapshot);
std::string write_usage_window(const UsageWindow& window);
std::string write_credit_usage(const CreditUsage& credits);
std::string write_credit_grant(const CreditGrant& grant);

// The first character in its Unicode upper-case form (which may be longer); the rest unchanged.
std::string capitalize_plan(const std::string& text);

// Clamps a share of a window to 0..100.
double clamp_percent(double value);

}  // namespace movane::usage
