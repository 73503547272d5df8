/*
 * Turns version text into three numbers and a list of pre-release identifiers, and orders two such
 * values by semantic-version precedence. parse_semver peels the text from the right: build
 * metadata is checked and dropped, then the pre-release is split off, and exactly three numbers
 * must remain. compare_semver relies on those checks when it compares numeric identifiers without
 * converting them.
 */
#include "updater/semver.h"

#include <cctype>

namespace movane::updater {
namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

std::optional<unsigned long long> number(const std::string& s) {
  // Eighteen digits fit in unsigned long long, so stoull cannot overflow. "0" passes and "01" does
  // not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::stoull(s);
}

// Empty pieces are kept, so "1..2" gives three pieces and "" gives one; callers need them to
// reject stray dots.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool valid_identifier(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '-') return false;
  return !(all_digits(s) && s.size() > 1 && s[0] == '0');
}

}  // namespace

std::optional<SemVer> parse_semver(const std::string& text) {
  std::string core = text.substr(0, text.find('+'));
  if (text.find('+') != std::string::npos) {
    for (const auto& id : split(text.substr(text.find('+') + 1), '.'))
      if (id.empty()) return std::nullopt;
  }
  SemVer v;
  // Searched after the "+" part is cut, so the hyphen in "1.0.0+a-b" does not start a pre-release.
  std::size_t dash = core.find('-');
  if (dash != std::string::npos) {
    v.pre = split(core.substr(dash + 1), '.');
    for (const auto& id : v.pre)
      if (!valid_identifier(id)) return std::nullopt;
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // With equal numbers a release orders after its pre-releases: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    bool xn = all_digits(x), yn = all_digits(y);
    // Without leading zeros the longer number is the larger, so "9" is below "10"; equal lengths
    // compare correctly as text, whatever their size.
    if (xn && yn) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    // Numeric identifiers order before those with letters.
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // When all shared identifiers match, the longer list is later: alpha is below alpha.1.
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

}  // namespace movane::updater
