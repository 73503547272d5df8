/*
 * Finds the global git excludes file by reading git's config files directly. Each file is scanned
 * line by line for one key, and files are visited from lowest to highest precedence so that a
 * later value replaces an earlier one. A configured value wins over the default location, which
 * depends on the environment. Nothing is cached, so each call reads the files and the environment
 * again.
 */
#include "project_index/git_config.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// A git config value: quotes removed, escapes resolved, an unquoted comment dropped.
std::string config_value(const std::string& raw) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Quotes only switch the state and are not copied, so "~/a#b" in quotes followed by "; note"
    // yields ~/a#b.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else if (!quoted && (c == '#' || c == ';')) {
      break;
    } else {
      out.push_back(c);
    }
  }
  return trim(out);
}

// Last core.excludesFile of one config file, if any.
std::optional<std::string> excludes_in(const fs::path& file) {
  std::ifstream in(file);
  // A file that cannot be opened counts as one that does not set the key, not as an error.
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line, section;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') {
      const auto close = text.find(']');
      // A header with a subsection keeps its quoted part in the name, so it does not equal "core"
      // and its keys are passed over.
      section = lower(trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      // A key may follow the header on the same line, as in "[core] excludesFile = x", so the rest
      // of the line is parsed too.
      text = close == std::string::npos ? "" : trim(text.substr(close + 1));
      if (text.empty()) continue;
    }
    if (section != "core") continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    if (lower(trim(text.substr(0, eq))) == "excludesfile") found = config_value(text.substr(eq + 1));
  }
  return found;
}

std::string env(const char* name) {
  // Unset and empty variables look the same to the callers.
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path expand_home(const std::string& value) {
  // The slash after "~" is removed as well, because appending an absolute path with "/" would
  // discard the home directory. Forms such as "~user" stay as they are.
  if (value == "~" || value.starts_with("~/")) return fs::path(env("HOME")) / value.substr(value.size() > 1 ? 2 : 1);
  return value;
}

fs::path xdg_config_home() {
  const std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  return fs::path(env("HOME")) / ".config";
}

}  // namespace

std::optional<fs::path> global_excludes_file(const std::optional<fs::path>& repo_config) {
  std::optional<std::string> value;
  // Order is precedence here: the loop lets the last file that has a value win.
  std::vector<fs::path> files = {xdg_config_home() / "git" / "config"};
  if (!env("HOME").empty()) files.push_back(fs::path(env("HOME")) / ".gitconfig");
  if (repo_config) files.push_back(*repo_config);
  for (const fs::path& file : files)
    if (auto found = excludes_in(file)) value = found;
  if (value) {
    // An empty value is an explicit setting for no excludes file, so the default is not used.
    if (value->empty()) return std::nullopt;
    return expand_home(*value);
  }
  // With neither variable set, the default would turn into a path relative to the working
  // directory.
  if (env("XDG_CONFIG_HOME").empty() && env("HOME").empty()) return std::nullopt;
  return xdg_config_home() / "git" / "ignore";
}

}  // namespace movane::project_index
