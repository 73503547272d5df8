#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movane::project_index {

struct Declaration {
  std::string name;
  std::string kind;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
};

struct ExtractedSymbols {
  std::vector<Declaration> declarations;
  std::vector<std::string> imports;
};

// Declarations and import texts of a Rust, JavaScript, TypeScript or TSX source, chosen by
// the path's extension; any other file gives nothing. Never fails.
ExtractedSymbols extract_symbols(std::string_view path, std::string_view text);

}  // namespace movane::project_index
