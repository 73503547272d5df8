/*
 * Pulls declarations and import texts out of one source text with tree-sitter. The path's
 * extension picks a grammar, the parser builds a tree, and a cursor walk shows its nodes to a
 * visitor that looks up each node's role and appends to a single result. Grammars are built at
 * first use and only read afterwards, so parsers on several threads can share them; a parser
 * carries state and serves one extraction at a time. Without a matching grammar, an accepted
 * language or a tree, the result is empty.
 */
#include "project_index/symbols.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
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

// A declaration with a longer name is dropped whole, while an import over its own limit is
// shortened and kept.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxImports = 40;
constexpr std::size_t kMaxImportBytes = 300;

// One table serves every grammar: the first eight names are Rust's, the others JavaScript's and
// TypeScript's. A name that a grammar lacks finds no match there.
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

// Nodes whose grammar rule admits tokens only (a macro's token tree, strings, comments): nothing
// below them is a declaration or an import, so the walk passes over them, unless the parser
// put an error below one, where it may have kept any node it had.
constexpr std::array<std::string_view, 7> kTokensOnlyKinds = {
    "token_tree", "string_literal", "raw_string_literal", "line_comment", "block_comment", "string", "comment"};

// Separate bits, tested with &; 0 means a node that is neither recorded nor skipped.
constexpr std::uint8_t kDeclaration = 1, kImport = 2, kTokensOnly = 4;

// A grammar with the node types that matter, found by the address of their name: a node's type
// is always one of the grammar's own name texts (or a fixed text for errors, which is none of
// these), so comparing addresses finds the same nodes as comparing the texts, for a fraction of
// the cost on every node of the tree.
class Grammar {
 public:
  // Texts are compared here, once for each symbol of the language; after that a node costs one
  // binary search over a few addresses.
  explicit Grammar(const TSLanguage* language) : language_(language) {
    const std::uint32_t count = ts_language_symbol_count(language);
    for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
      const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
      if (!name) continue;
      const std::uint8_t role = (contains(kDeclarationKinds, name) ? kDeclaration : 0) |
                                (contains(kImportKinds, name) ? kImport : 0) |
                                (contains(kTokensOnlyKinds, name) ? kTokensOnly : 0);
      if (role) roles_.push_back({name, role});
    }
    std::sort(roles_.begin(), roles_.end(), by_address);
  }
  const TSLanguage* language() const { return language_; }
  // The 0 in the probe has no effect, since by_address compares addresses alone. A type that is
  // not in the table, such as the error node's, gives 0.
  std::uint8_t role_of(const char* type) const {
    const auto found = std::lower_bound(roles_.begin(), roles_.end(), Role{type, 0}, by_address);
    return found != roles_.end() && found->first == type ? found->second : 0;
  }

 private:
  using Role = std::pair<const char*, std::uint8_t>;
  // std::less orders pointers into unrelated objects consistently, which a plain < does not
  // promise.
  static bool by_address(const Role& a, const Role& b) { return std::less<const char*>()(a.first, b.first); }

  const TSLanguage* language_;
  std::vector<Role> roles_;  // by address
};

// Each grammar is a function-local static: built when the first file of its language arrives, once
// even if several threads ask together, and valid until the process exits.
const Grammar* grammar_for(std::string_view path) {
  const auto extension = file_extension(path);
  if (!extension) return nullptr;
  const std::string_view ext = *extension;
  if (ext == "ts" || ext == "mts" || ext == "cts") {
    static const Grammar typescript(tree_sitter_typescript());
    return &typescript;
  }
  if (ext == "tsx") {
    static const Grammar tsx(tree_sitter_tsx());
    return &tsx;
  }
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") {
    static const Grammar javascript(tree_sitter_javascript());
    return &javascript;
  }
  if (ext == "rs") {
    static const Grammar rust(tree_sitter_rust());
    return &rust;
  }
  return nullptr;
}

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// The view points into `text` and lives no longer than it. The range test comes first because
// substr throws when the start lies past the end.
std::string_view node_text(std::string_view text, TSNode node) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

// Whether the walk goes on below the node.
bool visit(TSNode node, std::string_view text, const Grammar& grammar, ExtractedSymbols& out) {
  const char* const type = ts_node_type(node);
  const std::uint8_t role = grammar.role_of(type);
  // The node itself is of no interest, but declarations may sit below it.
  if (role == 0) return true;
  if (role & kTokensOnly) return ts_node_has_error(node);
  const std::string_view kind = type;
  if (role & kDeclaration) {
    // The 4 is the length of "name". A declaration without that field is not recorded, yet the
    // walk still goes below it.
    const TSNode name = ts_node_child_by_field_name(node, "name", 4);
    if (!ts_node_is_null(name)) {
      const std::string_view bytes = node_text(text, name);
      if (bytes.size() <= kMaxNameBytes && is_valid_utf8(bytes))
        out.declarations.push_back({std::string(bytes), std::string(kind),
                                    ts_node_start_point(node).row + std::uint64_t{1},
                                    ts_node_end_point(node).row + std::uint64_t{1}});
    }
  }
  // Once 40 imports are stored, later ones are passed over while declarations are still collected.
  // The text kept is the whole statement.
  if ((role & kImport) && out.imports.size() < kMaxImports) {
    const std::string_view bytes = node_text(text, node);
    if (is_valid_utf8(bytes)) out.imports.push_back(truncate_text(bytes, kMaxImportBytes));
  }
  // Going below declarations is what finds a class's methods and functions nested in functions.
  return true;
}

// Pre-order walk with a cursor, so deeply nested sources cannot exhaust the stack.
void walk_tree(TSNode root, std::string_view text, const Grammar& grammar, ExtractedSymbols& out) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    // When visit() returns false the && stops before the cursor moves down, so the subtree is
    // passed over and the loop below looks for a sibling.
    if (visit(ts_tree_cursor_current_node(&cursor), text, grammar, out) && ts_tree_cursor_goto_first_child(&cursor))
      continue;
    // Climbs until some ancestor has a next sibling. With a root holding A and C, and B inside A:
    // after B there is no sibling, the cursor climbs to A and moves on to C. Climbing fails at the
    // node the cursor started from, which ends the walk.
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
  const Grammar* grammar = grammar_for(path);
  if (grammar == nullptr) return out;
  const TSLanguage* language = grammar->language();
  const uint32_t abi = ts_language_abi_version(language);
  // Grammars built for an ABI outside 13 to 15 give nothing and are not handed to the parser.
  if (abi < 13 || abi > 15) return out;
  if (!parser_ || !ts_parser_set_language(parser_, language)) return out;
  // The parser takes a 32-bit length. Without this test the cast below would turn a text of 4 GiB
  // plus 10 bytes into one of 10 bytes.
  if (text.size() > UINT32_MAX) return out;
  // A parse that stopped halfway would otherwise be resumed by the next call, with another file's
  // text.
  ts_parser_reset(parser_);
  // The null old tree asks for a full parse. The tree stores byte offsets and not the text, so
  // `text` has to stay alive through the walk.
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<uint32_t>(text.size())));
  if (!tree) return out;
  // A source with syntax errors still has a tree, so its recognisable declarations are collected.
  walk_tree(ts_tree_root_node(tree.get()), text, *grammar, out);
  return out;
}

ExtractedSymbols extract_symbols(std::string_view path, std::string_view text) {
  SymbolParser parser;
  return parser.extract(path, text);
}

}  // namespace movane::project_index
