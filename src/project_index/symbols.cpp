#include "project_index/symbols.h"

#include <tree_sitter/api.h>

#include <array>
#include <memory>
#include <optional>

#include "project_index/file_rules.h"

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace movane::project_index {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxImports = 40;
constexpr std::size_t kMaxImportBytes = 300;

constexpr std::array<std::string_view, 15> kDeclarationKinds = {"function_item",
                                                                "struct_item",
                                                                "enum_item",
                                                                "trait_item",
                                                                "type_item",
                                                                "const_item",
                                                                "static_item",
                                                                "function_signature_item",
                                                                "function_declaration",
                                                                "class_declaration",
                                                                "abstract_class_declaration",
                                                                "interface_declaration",
                                                                "type_alias_declaration",
                                                                "method_definition",
                                                                "variable_declarator"};
constexpr std::array<std::string_view, 3> kImportKinds = {"use_declaration", "extern_crate_declaration",
                                                          "import_statement"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (auto entry : table)
    if (entry == value) return true;
  return false;
}

const TSLanguage* grammar_for(std::string_view path) {
  const auto extension = file_extension(path);
  if (!extension) return nullptr;
  const std::string_view ext = *extension;
  if (ext == "ts" || ext == "mts" || ext == "cts") return tree_sitter_typescript();
  if (ext == "tsx") return tree_sitter_tsx();
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return tree_sitter_javascript();
  if (ext == "rs") return tree_sitter_rust();
  return nullptr;
}

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

std::string_view node_text(std::string_view text, TSNode node) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

void visit(TSNode node, std::string_view text, ExtractedSymbols& out) {
  const std::string_view kind = ts_node_type(node);
  if (contains(kDeclarationKinds, kind)) {
    const TSNode name = ts_node_child_by_field_name(node, "name", 4);
    if (!ts_node_is_null(name)) {
      const std::string_view bytes = node_text(text, name);
      if (bytes.size() <= kMaxNameBytes && is_valid_utf8(bytes))
        out.declarations.push_back({std::string(bytes), std::string(kind),
                                    ts_node_start_point(node).row + std::uint64_t{1},
                                    ts_node_end_point(node).row + std::uint64_t{1}});
    }
  }
  if (contains(kImportKinds, kind) && out.imports.size() < kMaxImports) {
    const std::string_view bytes = node_text(text, node);
    if (is_valid_utf8(bytes)) out.imports.push_back(truncate_text(bytes, kMaxImportBytes));
  }
}

// Pre-order walk with a cursor, so deeply nested sources cannot exhaust the stack.
void walk_tree(TSNode root, std::string_view text, ExtractedSymbols& out) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    visit(ts_tree_cursor_current_node(&cursor), text, out);
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

}  // namespace

SymbolParser::SymbolParser() : parser_(ts_parser_new()) {}

SymbolParser::~SymbolParser() { ts_parser_delete(parser_); }

ExtractedSymbols SymbolParser::extract(std::string_view path, std::string_view text) {
  ExtractedSymbols out;
  const TSLanguage* language = grammar_for(path);
  if (language == nullptr) return out;
  const uint32_t abi = ts_language_abi_version(language);
  if (abi < 13 || abi > 15) return out;
  if (!parser_ || !ts_parser_set_language(parser_, language)) return out;
  if (text.size() > UINT32_MAX) return out;
  ts_parser_reset(parser_);
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<uint32_t>(text.size())));
  if (!tree) return out;
  walk_tree(ts_tree_root_node(tree.get()), text, out);
  return out;
}

ExtractedSymbols extract_symbols(std::string_view path, std::string_view text) {
  SymbolParser parser;
  return parser.extract(path, text);
}

}  // namespace movane::project_index
