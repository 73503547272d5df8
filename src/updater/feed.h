#pragma once
// The release feed: {"appId", "version", "notes", "pub_date",
//                    "platforms": {"linux-x86_64": {"url", "signature"}}}.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

// A feed is a few kB; anything near this is not one, and is refused while it is read.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // the package, https
  std::string signature;  // base64 of the minisign signature file
  nlohmann::json document;
};

std::string feed_too_large();

// Refuses text longer than kMaxFeedBytes, or nested deeper than the JSON bound (copying and
// writing the document recurse once per level).
Result<Release> parse_feed(const std::string& body, const std::string& platform = kPlatform);

}  // namespace movane::updater
