// Ignore files and paths from a project: matching never fails, and a pattern that is the
// path itself (no wildcard characters) always matches it.
#include <cstdlib>

#include "fuzz_input.h"
#include "project_index/ignore_rules.h"

using namespace movane;
using namespace movane::project_index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = fuzz::fields(data, size, 3);
  IgnoreList list;
  list.add_text(f[0]);
  bool is_dir = !f[2].empty() && (f[2][0] & 1);
  (void)list.match(f[1], is_dir);
  (void)wildmatch(f[0], f[1], true);
  (void)wildmatch(f[0], f[1], false);
  if (f[1].find_first_of("*?[\\") == std::string_view::npos && !wildmatch(f[1], f[1], true)) std::abort();
  return 0;
}
