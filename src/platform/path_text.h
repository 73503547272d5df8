#pragma once
// Text that becomes a path, a file name or an argument of a system call. The kernel stops at
// the first NUL byte, so a check made on the whole text would have judged something else
// than what gets opened: such text is refused where it enters, never left to c_str().
#include <string_view>

namespace movane::platform {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace movane::platform
