#pragma once
// Kiro fills the shared usage snapshot: a plan and credits, never an e-mail, an organization or
// usage windows.
#include <string>

#include "usage/usage_snapshot.h"

namespace movane::kiro_usage {

using usage::CreditGrant;
using usage::CreditUsage;
using usage::unix_millis_now;
using usage::write_usage_snapshot;
using KiroUsageSnapshot = usage::UsageSnapshot;

inline KiroUsageSnapshot error_snapshot(std::string text) { return usage::error_usage_snapshot(std::move(text)); }

// The snapshot of a reading whose blocking job ended without delivering one.
KiroUsageSnapshot kiro_usage_stopped_snapshot();

// The reading through the 30-second cache.
std::string kiro_usage(bool force);

}  // namespace movane::kiro_usage
