#pragma once
// gitignore-style patterns: git's wildmatch and the per-file "last match wins" rule.
#include <string>
#include <string_view>
#include <vector>

namespace movane::project_index {

// git's wildmatch; with `pathname`, "*", "?" and classes never match "/" and "**" spans folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

enum class IgnoreMatch { none, ignore, whitelist };

// The patterns of the ignore files of one directory, in the order they were read.
class IgnoreList {
 public:
  // Adds the lines of one ignore file (BOM, CRLF, comments and trailing spaces handled as git does).
  void add_text(std::string_view content);
  // `path` is relative to the directory the patterns came from, "/"-separated.
  IgnoreMatch match(std::string_view path, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool dir_only = false;
    bool basename_only = false;
  };
  void add_line(std::string line);
  std::vector<Pattern> patterns_;
};

}  // namespace movane::project_index
