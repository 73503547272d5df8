#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSParser;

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

// One tree-sitter parser, kept by a thread for the many files it extracts from.
class SymbolParser {
 public:
  SymbolParser();
  ~SymbolParser();
  SymbolParser(const SymbolParser&) = delete;
  SymbolParser& operator=(const SymbolParser&) = delete;

  // Declarations and import texts of a Rust, JavaScript, TypeScript or TSX source, chosen by
  // the path's extension; any other file gives nothing. Never fails.
  ExtractedSymbols extract(std::string_view path, std::string_view text);

 private:
  TSParser* parser_;
};

// The same with a parser of its own.
ExtractedSymbols extract_symbols(std::string_view path, std::string_view text);

}  // namespace movane::project_index
