/*
 * Runs the symbol extractor on fixture files and inline snippets and compares the result with rows
 * written out by hand. The path handed to the extractor is only a label that picks the language,
 * since the text is passed in separately. Declarations are reduced to comparable rows in the order
 * they were reported, so a change of order fails a test as surely as a missing name. Imports are
 * compared as the source text of the statement. The later tests cover unsupported paths, length
 * and count limits, and text that does not parse.
 */
#include <gtest/gtest.h>

#include "project_index/symbols.h"
#include "test_support.h"

namespace pi = movane::project_index;

namespace {

// Line numbers count from 1 and the end line is included, so a one-line declaration has equal
// start and end. The defaulted equality lets whole vectors be compared at once.
struct Row {
  std::string name, kind;
  std::uint64_t start, end;
  bool operator==(const Row&) const = default;
};

// GoogleTest picks this operator up to print rows when a comparison fails, for example as
// new/function_item/11-13.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name << "/" << row.kind << "/" << row.start << "-" << row.end;
}

// A fixture that cannot be opened comes back as an empty string from read_file, so it shows up as
// missing rows and not as a file error.
std::string fixture(const std::string& name) {
  return movane::test::read_file(std::string(MOVANE_SOURCE_DIR) + "/tests/fixtures/project_index/symbols/" + name);
}

std::vector<Row> rows_of(const pi::ExtractedSymbols& symbols) {
  std::vector<Row> rows;
  for (const auto& d : symbols.declarations) rows.push_back({d.name, d.kind, d.start_line, d.end_line});
  return rows;
}

TEST(Symbols, Rust) {
  const auto symbols = pi::extract_symbols("src/sample.rs", fixture("sample.rs"));
  const std::vector<Row> expected = {{"Point", "struct_item", 6, 8},
                                     {"new", "function_item", 11, 13},
                                     {"len", "function_item", 14, 14},
                                     {"Shape", "trait_item", 17, 19},
                                     {"area", "function_signature_item", 18, 18},
                                     {"Color", "enum_item", 21, 21},
                                     {"Alias", "type_item", 22, 22},
                                     {"LIMIT", "const_item", 23, 23},
                                     {"NAME", "static_item", 24, 24},
                                     {"hidden", "function_item", 26, 26}};
  EXPECT_EQ(rows_of(symbols), expected);
  EXPECT_EQ(symbols.imports, (std::vector<std::string>{"use std::collections::HashMap;", "use std::fmt;",
                                                       "extern crate serde;", "use crate::util::{a, b};"}));
}

TEST(Symbols, JavaScript) {
  // The fixture is a .js file, but the path says .mjs, so this also checks that .mjs is read as
  // JavaScript.
  const auto symbols = pi::extract_symbols("sample.mjs", fixture("sample.js"));
  const std::vector<Row> expected = {
      {"top", "function_declaration", 4, 7},     {"inner", "variable_declarator", 5, 5},
      {"Widget", "class_declaration", 9, 14},    {"render", "method_definition", 10, 10},
      {"update", "method_definition", 11, 13},   {"y", "variable_declarator", 12, 12},
      {"legacy", "variable_declarator", 17, 17}, {"other", "variable_declarator", 17, 17}};
  EXPECT_EQ(rows_of(symbols), expected);
  EXPECT_EQ(symbols.imports, (std::vector<std::string>{"import fs from \"fs\";", "import { join } from \"path\";"}));
}

TEST(Symbols, TypeScript) {
  const auto symbols = pi::extract_symbols("sample.ts", fixture("sample.ts"));
  // A destructuring declarator gives a single row whose name is the pattern's source text, "{ x, y
  // }", not one row for each variable.
  const std::vector<Row> expected = {
      {"Shape", "interface_declaration", 3, 5},      {"Id", "type_alias_declaration", 7, 7},
      {"Base", "abstract_class_declaration", 9, 12}, {"helper", "method_definition", 11, 11},
      {"a", "variable_declarator", 16, 16},          {"b", "variable_declarator", 16, 16},
      {"{ x, y }", "variable_declarator", 17, 17}};
  EXPECT_EQ(rows_of(symbols), expected);
  EXPECT_EQ(symbols.imports, (std::vector<std::string>{"import type { Foo } from \"./foo\";"}));
}

TEST(Symbols, Tsx) {
  const auto symbols = pi::extract_symbols("ui/sample.tsx", fixture("sample.tsx"));
  const std::vector<Row> expected = {{"App", "function_declaration", 3, 6},
                                     {"label", "variable_declarator", 4, 4},
                                     {"View", "class_declaration", 8, 12},
                                     {"render", "method_definition", 9, 11}};
  EXPECT_EQ(rows_of(symbols), expected);
}

TEST(Symbols, OtherExtensionsAndCasesGiveNothing) {
  for (const char* path : {"main.RS", "App.TSX", "script.py", "Makefile", ".rs"}) {
    // The text holds both a Rust function and a JavaScript import, so the empty results must come
    // from the path. Extensions are matched by case, and ".rs" is a bare file name without an
    // extension.
    const auto symbols = pi::extract_symbols(path, "fn main() {}\nimport x from 'y';\n");
    EXPECT_TRUE(symbols.declarations.empty()) << path;
    EXPECT_TRUE(symbols.imports.empty()) << path;
  }
}

TEST(Symbols, ImportCapCutAndLongNames) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "import m" + std::to_string(i) + " from \"m\";\n";
  text += "function " + std::string(201, 'n') + "() {}\nfunction ok() {}\n";
  const auto symbols = pi::extract_symbols("many.js", text);
  ASSERT_EQ(symbols.imports.size(), 40u);
  EXPECT_EQ(symbols.imports.front(), "import m0 from \"m\";");
  EXPECT_EQ(rows_of(symbols), (std::vector<Row>{{"ok", "function_declaration", 52, 52}}));

  // The statement is 308 characters long. The expected text stops after the comma, at 8 + 1 + 2 +
  // 280 + 1 = 292 characters, so the shortened import ends with a whole line and no trailing line
  // break.
  const std::string long_import = "import {\n  " + std::string(280, 'a') + ",\n  b } from \"x\";";
  const auto cut = pi::extract_symbols("cut.ts", long_import);
  ASSERT_EQ(cut.imports.size(), 1u);
  EXPECT_EQ(cut.imports[0], "import {\n  " + std::string(280, 'a') + ",");
}

// The walk passes over macro token trees, strings and comments; declarations beside them, after
// them, inside a template literal's substitution, and around broken ones are all found.
TEST(Symbols, DeclarationsBesideTokensOnlyNodes) {
  // Expected names are joined by spaces in the order reported. In the template literal case q is a
  // function expression and gives no row, while r, declared in its body, does. An impl block gives
  // no row of its own, only its functions do.
  const struct {
    const char* path;
    const char* text;
    const char* names;
  } cases[] = {
      {"a.rs", "m! { fn a() {} }\nfn b() {}\n", "b"},
      {"a.rs", "m! { ) fn a() {} }\nfn b() {}\n", "b"},
      {"a.rs", "macro_rules! m { () => { fn inner() {} } }\nfn after() {}\n", "after"},
      {"a.rs", "impl X { m!{ ( } fn c() {} }\nfn b() {}\n", "c b"},
      {"a.rs", "#[attr(fn q() {})]\nfn b() {}\n", "b"},
      {"a.rs", "const S: &str = \"fn q() {}\nfn b() {}\n", "S b"},
      {"a.rs", "/// fn doc() {}\n/* fn q() {} */ fn b() { let s = r#\"fn r() {}\"#; }\n", "b"},
      {"a.ts", "let t = `${function q() { function r() {} }}`;\nfunction b() {}\n", "t r b"},
      {"a.js", "/* function q() {} */ const s = 'function r() {}';\nfunction b() {}\n", "s b"},
      {"a.js", "x = 'a' function q() {} 'b';\n", "q"},
  };
  for (const auto& c : cases) {
    std::string names;
    for (const auto& d : pi::extract_symbols(c.path, c.text).declarations) names += (names.empty() ? "" : " ") + d.name;
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(Symbols, SyntaxErrorsKeepWhatWasRecognised) {
  const auto symbols = pi::extract_symbols("broken.rs", "fn good() {}\nfn bad( {\n");
  // Guards the index below. Only the first row is pinned, which leaves open what the parser makes
  // of the broken second function.
  ASSERT_FALSE(symbols.declarations.empty());
  EXPECT_EQ(symbols.declarations[0].name, "good");
}

}  // namespace
