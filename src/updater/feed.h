#pragma once
// The release feed: {"appId", "version", "notes", "pub_date",
//                    "platforms": {"linux-x86_64": {"url", "signature"}}}.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // the package, https
  std::string signature;  // base64 of the minisign signature file
  nlohmann::json document;
};

Result<Release> parse_feed(const std::string& body, const std::string& platform = kPlatform);

}  // namespace movane::updater
