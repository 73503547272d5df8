#pragma once
// The Claude Code usage meter: the five-hour, weekly and weekly Opus windows of the
// user's Claude subscription.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "usage/usage_client.h"
#include "usage/usage_snapshot.h"

namespace movane::claude {

using usage::UsageService;
using usage::UsageSnapshot;
using usage::UsageWindow;

// CLAUDE_CONFIG_DIR when set, else "~/.claude".
std::optional<std::filesystem::path> claude_config_folder();

// One window object of the reply; nothing without a numeric utilization.
std::optional<UsageWindow> parse_claude_window(const nlohmann::json* window);

// One reading against `service`; never fails (problems become the snapshot's error).
UsageSnapshot read_claude_usage(const UsageService& service);

// The `claude_usage` command: the JSON text of the snapshot, through the 30-second cache.
std::string claude_usage(bool force);

}  // namespace movane::claude
