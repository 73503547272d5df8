#pragma once
// Kiro's credit balance, asked of the Kiro program over its agent protocol.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiro_usage/usage_snapshot.h"
#include "platform/line_reader.h"
#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::kiro_usage {

struct KiroUsageLimits {
  std::chrono::milliseconds deadline{20000};
};

// One whole reading; every failure is the snapshot's error. Blocking.
KiroUsageSnapshot read_kiro_usage(const KiroUsageLimits& limits = {});

// The conversation: initialize, then the usage request, mapped to a snapshot.
Result<KiroUsageSnapshot> kiro_usage_exchange(platform::PipeWriter& input, platform::BufferedReader& output);

Result<nlohmann::json> kiro_usage_request(platform::BufferedReader& output, platform::PipeWriter& input,
                                          std::uint64_t id, const std::string& method, const nlohmann::json& params);

Result<KiroUsageSnapshot> map_kiro_usage(const nlohmann::json& result);

std::vector<CreditGrant> read_credit_grants(const nlohmann::json& value, const std::string& default_name);

}  // namespace movane::kiro_usage
