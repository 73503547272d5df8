#pragma once
// A file's fingerprint as the index stores it: "{size}:{mtime in ns}".
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <string_view>

namespace movane::project_index {

// Held in place, so a walked file costs no allocation beyond its path.
class Fingerprint {
 public:
  explicit Fingerprint(const struct stat& st) {
    const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::uint64_t time = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    char* const end = text_ + sizeof text_;
    char* at = std::to_chars(text_, end, static_cast<std::uint64_t>(st.st_size)).ptr;
    *at++ = ':';
    at = std::to_chars(at, end, time).ptr;
    size_ = static_cast<std::uint8_t>(at - text_);
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[44];  // two numbers of at most 20 digits and the colon
  std::uint8_t size_ = 0;
};

}  // namespace movane::project_index
