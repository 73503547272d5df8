/*
 * Pins how text becomes search terms: it is split at separators and where a small letter meets a
 * capital, then lowercased, and common words, single letters and repeats are left out. A fixed
 * table gives the exact terms in order, and generated text checks that two ways through the
 * tokenizer agree.
 */
#include <gtest/gtest.h>

#include "project_index/search_terms.h"

namespace pi = movane::project_index;
using Terms = std::vector<std::string>;

TEST(SearchTerms, Table) {
  // A compound name gives its pieces first and then the whole. `parseJSONValue` splits only before
  // the `J`, since no small letter stands before a capital after that.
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
  // A chunk's row holds every term, joined with single spaces.
  for (const auto& [text, expected] : rows) {
    std::string joined;
    for (const std::string& term : expected) joined += (joined.empty() ? "" : " ") + term;
    EXPECT_EQ(pi::search_terms_text(text), joined) << text;
  }
}

TEST(SearchTerms, CapKeepsTheFirstTermsInOrder) {
  std::string text;
  Terms expected;
  // The words must all differ and stay whole: 0 gives `wordaa` and 26 gives `wordab`, so none of
  // the 30 repeats and the cap drops the last six.
  for (int i = 0; i < 30; ++i) {
    const std::string word =
        "word" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26));
    text += word + " ";
    if (i < 24) expected.push_back(word);
  }
  EXPECT_EQ(pi::tokenize_search_terms(text, 24), expected);
}

// ASCII text takes a path of its own; a trailing "é" (one letter, never a term) sends the same
// text through the general one, and both must give the same terms.
TEST(SearchTerms, AsciiTextGivesWhatTheGeneralPathGives) {
  const char* pieces[] = {"parse", "JSON", "Value",  "_",      "x",          "Y",  "42",      " ",
                          "\t",    "-",    "the",    "Please", "getX",       "a",  "XMLHttp", "__init__",
                          "\n",    "utf8", "Decode", ".",      "snake_case", "FOO"};
  // A fixed seed builds the same 300 texts in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int count = static_cast<int>(next() % 40);
    // The low bits of such a generator repeat in short cycles, so the piece is picked by higher
    // ones.
    for (int i = 0; i < count; ++i) text += pieces[(next() >> 8) % std::size(pieces)];
    for (std::size_t cap : {std::size_t{3}, std::size_t{24}, SIZE_MAX})
      EXPECT_EQ(pi::tokenize_search_terms(text, cap), pi::tokenize_search_terms(text + " \xc3\xa9", cap)) << text;
  }
}
