/*
 * Parses gitignore text into patterns and tells whether a path is ignored, re-included or not
 * mentioned. Adding text splits it into lines and appends one pattern for each usable line;
 * matching walks them from last to first, so a later pattern overrides an earlier one. Patterns
 * without a slash are matched against the last component, the others against the whole path. Both
 * end in a recursive glob matcher that remembers its answers for the length of one call.
 */
#include "project_index/ignore_rules.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

namespace movane::project_index {
namespace {

// The negative results tell an enclosing "*" to stop trying later positions: kAbortAll stops any
// "*", while kAbortToStarStar is passed over by one that may cross "/".
enum { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(const unsigned char* name, int length, unsigned char c) {
  auto is = [&](const char* cls) {
    // The name is a slice of the pattern without a terminator, so its length is compared before
    // its bytes.
    return static_cast<int>(std::strlen(cls)) == length && std::memcmp(name, cls, length) == 0;
  };
  if (is("alnum")) return std::isalnum(c);
  if (is("alpha")) return std::isalpha(c);
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("cntrl")) return std::iscntrl(c);
  if (is("digit")) return std::isdigit(c);
  if (is("graph")) return std::isgraph(c);
  if (is("lower")) return std::islower(c);
  if (is("print")) return std::isprint(c);
  if (is("punct")) return std::ispunct(c);
  // git's own isspace: no vertical tab or form feed.
  if (is("space")) return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (is("upper")) return std::isupper(c);
  if (is("xdigit")) return std::isxdigit(c);
  return false;
}

// Kept apart from class_matches, whose false cannot tell an unknown class from a character outside
// a known one.
bool known_class(const unsigned char* name, int length) {
  static const char* const kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};
  for (const char* cls : kClasses)
    if (static_cast<int>(std::strlen(cls)) == length && std::memcmp(name, cls, length) == 0) return true;
  return false;
}

// git's dowild() retries every "*" at every later position, which takes exponential time on
// patterns such as "**/**/**/.../x" against deep paths. Its answer depends only on where the
// pattern and the text resume, so each pair is worked out once.
struct WildState {
  // The two starting points turn the pointers into offsets for the cache key. All of this lives
  // for one wildmatch call and must not be reused for other strings.
  const unsigned char* pattern_start;
  const unsigned char* text_start;
  std::size_t text_size;
  bool pathname;
  std::unordered_map<std::size_t, int> known;
};

int dowild(WildState& state, const unsigned char* p, const unsigned char* text);

// A port of git's dowild(): both strings are NUL-terminated.
int dowild_uncached(WildState& state, const unsigned char* p, const unsigned char* text) {
  const bool pathname = state.pathname;
  // Each nested call has its own start, so a "**" at its first character counts as a leading one.
  // The result therefore depends on the two positions alone, which the cache relies on.
  const unsigned char* pattern = p;
  for (; *p != '\0'; text++, p++) {
    unsigned char p_ch = *p;
    unsigned char t_ch = *text;
    // Only "*" can match nothing, so anything else left over once the text has ended is a failure
    // that later positions cannot repair.
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // After a final backslash this is the terminator, which no remaining text character
        // equals, so the match fails before the pattern is overrun.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          // The character before the first star. The "**" crosses slashes in pathname mode only as
          // a whole component, bounded by "/" or an end of the pattern; otherwise it acts like a
          // single star.
          const unsigned char* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (p[0] == '/' && dowild(state, p + 1, text) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        // A single star before "/" can end only at the next slash, so the text jumps there without
        // trying positions. The break leaves the switch, and the outer loop then steps over both
        // slashes.
        if (!match_slash && *p == '/') {
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (slash == nullptr) return kNoMatch;
          text = reinterpret_cast<const unsigned char*>(slash);
          break;
        }
        for (;;) {
          if (t_ch == '\0') break;
          // When a literal follows the star, only positions holding that character can match, so
          // the others are skipped without a recursive call.
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              text++;
            }
            if (t_ch != p_ch) {
              if (match_slash) return kAbortAll;
              break;
            }
          }
          const int matched = dowild(state, p, text);
          if (matched != kNoMatch) {
            // A star that may cross slashes goes on after kAbortToStarStar; every other final
            // answer is handed up at once.
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        unsigned char prev_ch = 0;
        bool matched = false;
        // The closing bracket is tested only after a step, so a "]" in first place is an ordinary
        // member: "[]a]" matches "]" or "a".
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            // Clears the previous character so that a range end cannot start another range: in
            // "[a-c-e]" the second "-" is literal.
            p_ch = 0;
          } else if (p_ch == '[' && p[1] == ':') {
            const unsigned char* s = p += 2;
            for (; (p_ch = *p) && p_ch != ']'; p++) {
            }
            if (!p_ch) return kAbortAll;
            // Leaves out the closing colon: for "[:digit:]" p is 6 past s and the length is 5. It
            // becomes -1 for "[:]", where a single colon would serve as both ends.
            const int length = static_cast<int>(p - s - 1);
            if (length < 0 || p[-1] != ':') {
              // Not a named class after all, so the "[" is taken literally and scanning resumes
              // right behind it.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            if (!known_class(s, length)) return kAbortAll;
            if (class_matches(s, length, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // In pathname mode a bracket never matches a slash, not even a negated one such as "[!a]".
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

int dowild(WildState& state, const unsigned char* p, const unsigned char* text) {
  // The text offset runs from 0 to text_size, so multiplying by text_size + 1 keeps pairs
  // distinct: with a text of 3, offsets 2 and 1 give 2 * 4 + 1 = 9. Nested calls start further
  // along in the pattern, so a pair never waits for itself.
  const std::size_t key = static_cast<std::size_t>(p - state.pattern_start) * (state.text_size + 1) +
                          static_cast<std::size_t>(text - state.text_start);
  if (auto found = state.known.find(key); found != state.known.end()) return found->second;
  const int result = dowild_uncached(state, p, text);
  state.known.emplace(key, result);
  return result;
}

// git's trim_trailing_spaces: unescaped trailing blanks go, "\ " keeps its space.
void trim_trailing_spaces(std::string& line) {
  std::size_t last_space = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      // Remembers where the current run of spaces began; any other character ends the run, so "a b
      // " is cut to "a b".
      if (last_space == std::string::npos) last_space = i;
    } else if (line[i] == '\\') {
      if (++i >= line.size()) return;
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) line.resize(last_space);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  // The matcher looks for terminators, which a string_view need not have, hence the copies.
  const std::string p(pattern);
  const std::string t(text);
  const auto* pattern_start = reinterpret_cast<const unsigned char*>(p.c_str());
  const auto* text_start = reinterpret_cast<const unsigned char*>(t.c_str());
  WildState state{pattern_start, text_start, t.size(), pathname, {}};
  return dowild(state, pattern_start, text_start) == kMatch;
}

void IgnoreList::add_text(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comment test sees the raw line, so "\#name" passes as a pattern and its backslash is
    // resolved during matching.
    if (!line.empty() && line.front() != '#') add_line(std::string(line));
    start = end + 1;
  }
}

void IgnoreList::add_line(std::string line) {
  trim_trailing_spaces(line);
  if (line.empty()) return;
  Pattern pattern;
  std::string_view text = line;
  if (text.front() == '!') {
    pattern.negated = true;
    text.remove_prefix(1);
  }
  if (!text.empty() && text.back() == '/') {
    pattern.dir_only = true;
    text.remove_suffix(1);
  }
  if (text.empty()) return;
  // Decided before the leading slash is removed, because that slash anchors the pattern: "/build"
  // is compared with the whole path, "build" with the last component at any depth.
  pattern.basename_only = text.find('/') == std::string_view::npos;
  if (text.front() == '/') text.remove_prefix(1);
  pattern.glob = std::string(text);
  patterns_.push_back(std::move(pattern));
}

namespace {

// git compares a path pattern's leading literal part as text and wildmatches only the rest,
// so a "**" right after that part counts as a leading one ("a**/b" matches "ab").
bool path_pattern_matches(std::string_view glob, std::string_view path) {
  std::size_t literal = 0;
  while (literal < glob.size() && !is_glob_special(static_cast<unsigned char>(glob[literal]))) ++literal;
  // The size test comes first because substr throws when its start lies beyond the end of the
  // path.
  if (literal > path.size() || glob.substr(0, literal) != path.substr(0, literal)) return false;
  return wildmatch(glob.substr(literal), path.substr(literal), true);
}

}  // namespace

// Judges this one path only and does not look at its parents: "build/" matches the directory
// "build" but not the file "build/a.o", so callers must test directories themselves.
IgnoreMatch IgnoreList::match(std::string_view path, bool is_dir) const {
  const auto slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The first hit from the end decides: with "*.log" followed by "!keep.log", "keep.log" is
  // whitelisted and "other.log" ignored.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    const bool hit = it->basename_only ? wildmatch(it->glob, base, false) : path_pattern_matches(it->glob, path);
    if (hit) return it->negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
  }
  return IgnoreMatch::none;
}

}  // namespace movane::project_index
