/*
 * Decides by name which files are indexed and which paths are left out, and checks and shortens
 * text. The two name decisions are independent: one looks at the last component and accepts only
 * listed names and extensions, the other rejects a path if any component is on a deny list. Names
 * are compared with ASCII case folded and without allocating. The UTF-8 check also guards
 * extensions before they are compared.
 */
#include "project_index/file_rules.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace movane::project_index {
namespace {

// Accepted by full name, because these have no listed extension: file_extension finds none in
// "makefile" or ".gitignore".
constexpr std::array<std::string_view, 7> kAcceptedNames = {".ignore",    "makefile",      "justfile",     "dockerfile",
                                                            ".gitignore", ".tarvixignore", ".movaneignore"};
constexpr std::array<std::string_view, 6> kLockFiles = {"bun.lock",      "yarn.lock",      "cargo.lock",
                                                        "composer.lock", "pnpm-lock.yaml", "package-lock.json"};
constexpr std::array<std::string_view, 44> kExtensions = {
    "c",    "h",    "rs",   "ts",   "js",   "py",   "go",   "kt",   "cs",    "rb",     "md",
    "sh",   "tsx",  "jsx",  "mjs",  "cjs",  "mts",  "cts",  "php",  "kts",   "cpp",    "hpp",
    "vue",  "css",  "yml",  "mdx",  "txt",  "sql",  "gql",  "ps1",  "xml",   "ini",    "java",
    "html", "scss", "sass", "less", "json", "toml", "yaml", "conf", "swift", "svelte", "graphql"};
constexpr std::array<std::string_view, 21> kExcludedNames = {
    ".git",         ".hg",    ".svn",    "dist",    "build",   "target", "vendor",
    "coverage",     "venv",   ".venv",   ".env",    ".next",   ".nuxt",  "__pycache__",
    "node_modules", ".codex", ".claude", ".tarvix", ".movane", ".ssh",   ".aws"};
constexpr std::array<std::string_view, 4> kSecretSuffixes = {".pem", ".key", ".p12", ".pfx"};
constexpr std::array<std::string_view, 11> kSecretNames = {
    ".npmrc",    ".netrc",      "id_rsa",       "id_ed25519",   "mcp.json",        ".mcp.json",
    "auth.json", "secrets.yml", "secrets.yaml", "secrets.json", "credentials.json"};

// Folds ASCII only and ignores the locale; bytes of multi-byte characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` lower-cased equals `lower` (the tables hold lower-case names): checked for every walked
// name, so without a lower-cased copy.
bool equals_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

template <std::size_t N>
bool contains_lowered(const std::array<std::string_view, N>& table, std::string_view value) {
  for (auto entry : table)
    if (equals_lowered(value, entry)) return true;
  return false;
}

std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lower-case first characters of the excluded and secret names: most names start with
// none of them and need no table look-up.
constexpr std::array<bool, 256> kLeadingChars = [] {
  // Built at compile time from the tables themselves, so a name added there in lower case is
  // covered without a change here.
  std::array<bool, 256> lead{};
  for (auto name : kExcludedNames) lead[static_cast<unsigned char>(name[0])] = true;
  for (auto name : kSecretNames) lead[static_cast<unsigned char>(name[0])] = true;
  lead['.'] = true;  // ".env." and the like
  return lead;
}();

bool component_excluded(std::string_view name) {
  if (name.empty()) return false;
  // Suffixes are tested before the first-character shortcut, which knows nothing of them:
  // "prod.key" starts with a letter that none of the listed names has and would pass.
  for (auto suffix : kSecretSuffixes)
    if (name.size() >= suffix.size() && equals_lowered(name.substr(name.size() - suffix.size()), suffix)) return true;
  if (!kLeadingChars[static_cast<unsigned char>(ascii_lower(name[0]))]) return false;
  if (contains_lowered(kExcludedNames, name)) return true;
  if (name.size() >= 5 && equals_lowered(name.substr(0, 5), ".env.")) return true;
  return contains_lowered(kSecretNames, name);
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view path) {
  const std::string_view name = last_component(path);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension. "a.tar.gz" gives "gz", and "name." gives
  // an empty extension, which is a value and not nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_indexable_file(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name.empty() || name == "..") return false;
  if (contains_lowered(kAcceptedNames, name)) return true;
  // Must come before the extension test, since "package-lock.json" and "pnpm-lock.yaml" end in
  // accepted extensions.
  if (contains_lowered(kLockFiles, name)) return false;
  const auto extension = file_extension(name);
  if (!extension || !is_valid_utf8(*extension)) return false;
  return contains_lowered(kExtensions, *extension);
}

bool is_excluded_index_path(std::string_view path) {
  std::size_t start = 0;
  // The "<=" lets start reach the end after a trailing slash, where substr yields an empty
  // component. Empty components are not excluded, so leading and doubled slashes have no effect.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (component_excluded(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool walk_entry_filter(std::string_view name) { return !is_excluded_index_path(name); }

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Source text is mostly ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= n) {
      // memcpy reads the word without any alignment requirement, and byte order does not matter
      // because the mask tests the high bit of every byte. When one is set, the code below handles
      // a single character before the outer loop tries whole words again.
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned int cp;
    // Leads C0 and C1 could only start overlong forms, so leaving them out here means two-byte
    // sequences need no range check later.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF by the decoded number: E0 80 AF
    // has the right shape but decodes to 0x2F, below 0x800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string truncate_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to the lead byte.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const auto newline = text.substr(0, cut).rfind('\n');
  // The line feed itself is dropped too: "ab\ncdef" limited to 5 bytes becomes "ab". Without a
  // line feed in range the character boundary stands.
  if (newline != std::string_view::npos) cut = newline;
  return std::string(text.substr(0, cut));
}

}  // namespace movane::project_index
