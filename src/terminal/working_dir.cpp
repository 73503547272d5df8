/*
 * Turns the configured directory text into a path a terminal can start in. Unicode white space is
 * trimmed from both ends, and HOME is used when nothing is left. Either value must then be an
 * absolute path to an existing directory, or the call fails with a message.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "platform/path_text.h"
#include "terminal/open.h"

namespace movane::terminal {
namespace {

// Decodes one UTF-8 code point at `at`; invalid bytes count as a non-space of length one.
char32_t code_point_at(const std::string& s, size_t at, size_t& length) {
  unsigned char b = static_cast<unsigned char>(s[at]);
  // The high bits of the first byte tell how many bytes follow: 0xE3 gives 2, while a stray 0x80
  // matches no pattern and gives -1.
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  length = 1;
  if (extra == 0) return b;
  if (extra < 0 || at + static_cast<size_t>(extra) >= s.size()) return 0xFFFD;
  // For E3 80 80 the mask is 0x0F, leaving 3; two shifts by six bits make it 0x3000, the
  // ideographic space.
  char32_t cp = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char c = static_cast<unsigned char>(s[at + i]);
    if ((c >> 6) != 2) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  length = static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(const std::string& s) {
  size_t begin = 0, end = 0, at = 0;
  bool seen = false;
  while (at < s.size()) {
    size_t length = 1;
    char32_t c = code_point_at(s, at, length);
    if (!is_unicode_space(c)) {
      if (!seen) begin = at;
      seen = true;
      // The end moves only past non-space characters, so spaces inside a path stay and trailing
      // ones are cut.
      end = at + length;
    }
    at += length;
  }
  return seen ? s.substr(begin, end - begin) : std::string();
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> terminal_working_dir(const std::string& text) {
  std::string dir = trim_unicode(text);
  if (dir.empty()) {
    const char* home = std::getenv("HOME");
    if (!home) return fail("Home directory is unavailable");
    dir = home;
  }
  // stat stops at a NUL, so a path holding one would be tested as a shorter path than the one
  // returned.
  if (dir.empty() || dir.front() != '/' || platform::holds_nul(dir) || !is_directory(dir))
    return fail("Choose an existing absolute working directory in Terminal settings.");
  return dir;
}

}  // namespace movane::terminal
