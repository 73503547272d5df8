#include "kiro_usage/usage_snapshot.h"

#include <chrono>
#include <cmath>

namespace movane::kiro_usage {
namespace {

using ojson = nlohmann::ordered_json;

ojson optional_text(const std::optional<std::string>& text) {
  return text ? ojson(*text) : ojson(nullptr);
}

ojson number(double value) { return std::isfinite(value) ? ojson(value) : ojson(nullptr); }

ojson optional_number(const std::optional<double>& value) {
  return value ? number(*value) : ojson(nullptr);
}

ojson write_credit_grant(const CreditGrant& g) {
  ojson out;
  out["name"] = g.name;
  out["used"] = number(g.used);
  out["total"] = number(g.total);
  out["expiresAt"] = optional_text(g.expires_at);
  out["daysUntilExpiry"] = g.days_until_expiry ? ojson(*g.days_until_expiry) : ojson(nullptr);
  return out;
}

ojson write_grants(const std::vector<CreditGrant>& grants) {
  ojson out = ojson::array();
  for (const auto& g : grants) out.push_back(write_credit_grant(g));
  return out;
}

ojson write_credit_usage(const CreditUsage& c) {
  ojson out;
  out["used"] = number(c.used);
  out["limit"] = optional_number(c.limit);
  out["resetsAt"] = optional_text(c.resets_at);
  out["overagesEnabled"] = c.overages_enabled;
  out["overageUsed"] = optional_number(c.overage_used);
  out["bonus"] = write_grants(c.bonus);
  out["addOns"] = write_grants(c.add_ons);
  return out;
}

}  // namespace

std::int64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

KiroUsageSnapshot error_snapshot(std::string text) {
  KiroUsageSnapshot s;
  s.fetched_at = unix_millis_now();
  s.error = std::move(text);
  return s;
}

KiroUsageSnapshot kiro_usage_stopped_snapshot() {
  return error_snapshot("Kiro usage check stopped. Press Refresh to try again.");
}

std::string write_usage_snapshot(const KiroUsageSnapshot& s) {
  return to_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ojson to_json(const KiroUsageSnapshot& s) {
  ojson out;
  out["signedIn"] = s.signed_in;
  out["email"] = nullptr;
  out["organization"] = nullptr;
  out["plan"] = optional_text(s.plan);
  out["session"] = nullptr;
  out["weekly"] = nullptr;
  out["weeklyOpus"] = nullptr;
  if (s.credits) out["credits"] = write_credit_usage(*s.credits);
  out["fetchedAt"] = s.fetched_at;
  out["error"] = optional_text(s.error);
  return out;
}

}  // namespace movane::kiro_usage
