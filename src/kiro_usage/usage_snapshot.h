#pragma once
// The parts of a usage snapshot that a Kiro reading fills, and its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace movane::kiro_usage {

struct CreditGrant {
  std::string name;
  double used = 0;
  double total = 0;
  std::optional<std::string> expires_at;
  std::optional<std::uint64_t> days_until_expiry;
};

struct CreditUsage {
  double used = 0;
  std::optional<double> limit;
  std::optional<std::string> resets_at;
  bool overages_enabled = false;
  std::optional<double> overage_used;
  std::vector<CreditGrant> bonus;
  std::vector<CreditGrant> add_ons;
};

// A Kiro reading never has an e-mail, an organization or usage windows: they are
// written as null.
struct KiroUsageSnapshot {
  bool signed_in = false;
  std::optional<std::string> plan;
  std::optional<CreditUsage> credits;
  std::int64_t fetched_at = 0;
  std::optional<std::string> error;
};

// Wall-clock Unix milliseconds; 0 before 1970.
std::int64_t unix_millis_now();

KiroUsageSnapshot error_snapshot(std::string text);

// The snapshot of a reading whose blocking job ended without delivering one.
KiroUsageSnapshot kiro_usage_stopped_snapshot();

// The usage-snapshot form, keys in declared order: signedIn, email, organization, plan, session, weekly,
// weeklyOpus, credits (only when present), fetchedAt, error.
nlohmann::ordered_json to_json(const KiroUsageSnapshot& snapshot);
// Its compact text.
std::string write_usage_snapshot(const KiroUsageSnapshot& snapshot);

}  // namespace movane::kiro_usage
