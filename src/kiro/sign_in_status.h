#pragma once
// Whether the Kiro program is installed and signed in, by its own "whoami".
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::kiro {

struct KiroStatus {
  bool installed = false;
  bool signed_in = false;
  std::string message;
  std::optional<std::string> cli_path;
};

// {installed, signedIn, message, cliPath} in that order.
nlohmann::ordered_json to_json(const KiroStatus& status);

struct SignInLimits {
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds poll{50};
};

Result<KiroStatus> check_kiro_sign_in(const SignInLimits& limits = {});

// Command `kiro_status`: the status as JSON, or an error sentence.
Result<nlohmann::ordered_json> kiro_status(const SignInLimits& limits = {});

}  // namespace movane::kiro
