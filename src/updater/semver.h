#pragma once
// Semantic versions as release feeds state them: MAJOR.MINOR.PATCH, an optional pre-release
// after "-" and build metadata after "+" (ignored when comparing).
#include <optional>
#include <string>
#include <vector>

namespace movane::updater {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release

  bool is_prerelease() const { return !pre.empty(); }
};

std::optional<SemVer> parse_semver(const std::string& text);

// Negative, zero or positive as a orders before, with or after b (pre-releases first).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace movane::updater
