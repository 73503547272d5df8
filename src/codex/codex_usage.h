#pragma once
// The Codex usage meter: the rate-limit windows of the user's ChatGPT plan.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "usage/usage_client.h"
#include "usage/usage_snapshot.h"

namespace movane::codex {

using usage::UsageService;
using usage::UsageSnapshot;
using usage::UsageWindow;

// CODEX_HOME when set, else "~/.codex".
std::optional<std::filesystem::path> codex_home_folder();

struct CodexWindow {
  UsageWindow window;
  std::int64_t length_seconds = 0;
};

// One window object of the reply at Unix second `now`; nothing without a numeric used_percent.
std::optional<CodexWindow> parse_codex_window(const nlohmann::json* window, std::int64_t now);

struct RateLimitWindows {
  std::optional<UsageWindow> session;
  std::optional<UsageWindow> weekly;
};

// Maps the reply's primary and secondary windows onto the session and weekly windows.
RateLimitWindows find_rate_limit_window(const nlohmann::json& reply, std::int64_t now);

// One reading against `service`; never fails (problems become the snapshot's error).
UsageSnapshot read_codex_usage(const UsageService& service);

// The `codex_usage` command: the JSON text of the snapshot, through the 30-second cache.
std::string codex_usage(bool force);

}  // namespace movane::codex
