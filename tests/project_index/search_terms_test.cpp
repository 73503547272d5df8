#include <gtest/gtest.h>

#include "project_index/search_terms.h"

namespace pi = movane::project_index;
using Terms = std::vector<std::string>;

TEST(SearchTerms, Table) {
  const std::pair<const char*, Terms> rows[] = {
      {"parseJSONValue", {"parse", "jsonvalue", "parsejsonvalue"}},
      {"snake_case_name", {"snake", "case", "name", "snake_case_name"}},
      {"getX", {"get", "getx"}},
      {"utf8Decode", {"utf8decode"}},
      {"XMLDocumentReader", {"xmldocument", "reader", "xmldocumentreader"}},
      {"How does the parser work, please?", {"parser", "work"}},
      {"Foo foo FOO", {"foo"}},
      {"a b - c ! d", {}},
      {"", {}},
      {"Straße ÜBER", {"straße", "über"}},
      {"src/lib/util.rs", {"src", "lib", "util", "rs"}},
      {"İstanbul ΣΟΦΙΑ", {"i̇stanbul", "σοφια"}},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(pi::tokenize_search_terms(text, 24), expected) << text;
}

TEST(SearchTerms, CapKeepsTheFirstTermsInOrder) {
  std::string text;
  Terms expected;
  for (int i = 0; i < 30; ++i) {
    const std::string word = "word" + std::string(1, static_cast<char>('a' + i % 26)) +
                             std::string(1, static_cast<char>('a' + i / 26));
    text += word + " ";
    if (i < 24) expected.push_back(word);
  }
  EXPECT_EQ(pi::tokenize_search_terms(text, 24), expected);
}
