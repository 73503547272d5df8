/*
 * Pins down the JSON reader's results and exact error texts, the writer's exact output, and the
 * nesting bound. The reader tests feed short texts to a fresh Reader and compare the whole
 * message, including line and column, so a change of wording or of the point where reading stops
 * fails here. The writer tests compare bytes, and one reads its output back. The last test holds
 * parse_bounded and Reader to the same kMaxNesting.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include "json/bounded.h"
#include "json/record.h"
#include "json/writer.h"

namespace movane::json {
namespace {

// Shared by the table tests of the reader; the text ends at its first NUL, so a row cannot hold
// one inside.
struct ScalarCase {
  const char* text;
  const char* expected_error;  // nullptr: reads
};

TEST(Reader, UnsignedDiagnostics) {
  // The column counts the characters consumed on the current line when the fault is raised. 65536
  // is read in full and gives 5, while an array is refused at its bracket with nothing consumed
  // and gives 0. The last row is one above the largest 64-bit unsigned value, so it is reported as
  // a floating point number.
  const ScalarCase cases[] = {
      {"7", nullptr},
      {"65535", nullptr},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u16 at line 1 column 3"},
      {"  \"x\"", "invalid type: string \"x\", expected u16 at line 1 column 5"},
      {"null", "invalid type: null, expected u16 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u16 at line 1 column 0"},
      {"\n {}", "invalid type: map, expected u16 at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"01", "invalid number at line 1 column 2"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    // The limit and the type name are passed separately; the name is what appears after "expected"
    // in the messages.
    auto v = r.read_unsigned(65535, "u16");
    if (c.expected_error) {
      ASSERT_FALSE(v.ok()) << c.text;
      EXPECT_EQ(v.error(), c.expected_error) << c.text;
    } else {
      EXPECT_TRUE(v.ok()) << c.text << ": " << (v.ok() ? "" : v.error());
    }
  }
}

TEST(Reader, StringEscapesAndFaults) {
  const ScalarCase cases[] = {
      {R"("a\"b\\c\/\t\u00e9\ud83d\ude00")", nullptr},
      {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-3", "invalid type: integer `-3`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto v = r.read_string();
    if (c.expected_error) {
      ASSERT_FALSE(v.ok()) << c.text;
      EXPECT_EQ(v.error(), c.expected_error) << c.text;
    } else {
      ASSERT_TRUE(v.ok()) << v.error();
      // The one row that reads is compared with this fixed text, so another successful row would
      // need its own expected value. The escaped surrogate pair must join into a single four-byte
      // character.
      EXPECT_EQ(*v, "a\"b\\c/\t\xC3\xA9\xF0\x9F\x98\x80");
    }
  }
}

TEST(Reader, WithoutPositionsErrorsCarryNoSuffix) {
  Reader r("\"x\"", false);
  auto v = r.read_bool();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "invalid type: string \"x\", expected a boolean");
}

TEST(Reader, SkipsAnyValueAndRefusesTrailingText) {
  Reader r(R"( {"a":[1,-2.5e3,{"b":null}],"c":"d"} )");
  ASSERT_TRUE(r.skip_value().ok());
  // The text ends in a space, so finish has to accept white space after the value.
  EXPECT_TRUE(r.finish().ok());
  Reader t("{} x");
  ASSERT_TRUE(t.skip_value().ok());
  auto s = t.finish();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "trailing characters at line 1 column 4");
}

TEST(Reader, SyntaxFaultsInContainers) {
  const ScalarCase cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto s = r.skip_value();
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.expected_error) << c.text;
  }
}

TEST(Reader, DeepNestingIsRefusedNotOverflowed) {
  // The brackets are never closed, so a failure alone could also mean an early end of text; the
  // message check below shows that the depth limit stopped it.
  std::string deep(100000, '[');
  Reader r(deep);
  auto s = r.skip_value();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(Writer, EscapesAsStoredAndPrettyLayout) {
  Writer w(true);
  w.begin_object();
  w.key("s");
  w.string("q\"b\\t\tnl\ncr\rbs\bff\f\x01/\xC3\xA9\x7F");
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.number(1);
  w.boolean(false);
  w.null();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"s\": \"q\\\"b\\\\t\\tnl\\ncr\\rbs\\bff\\f\\u0001/\xC3\xA9\x7F\",\n  \"empty\": [],\n"
            "  \"list\": [\n    1,\n    false,\n    null\n  ]\n}");
}

TEST(Writer, InvalidUtf8IsReplacedSoTheFileReadsBack) {
  // The literal is split because b is a hex digit and would otherwise be taken into the \xff
  // escape.
  std::string out = quoted(
      "a\xff"
      "b");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\"");
  Reader r(out);
  EXPECT_TRUE(r.read_string().ok());
}

}  // namespace
}  // namespace movane::json

namespace movane::json {
namespace {

TEST(BoundedParse, NestingBeyondTheBoundIsRefused) {
  // Gives depth opening characters and then as many closing ones, so a depth of 2 gives [[]].
  auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
  // An enclosing object uses up one level, so it may hold only kMaxNesting - 1 arrays. Brackets
  // inside strings must not count, even after an escaped quote.
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {nested(kMaxNesting, '[', ']'), true},
      {nested(kMaxNesting + 1, '[', ']'), false},
      {"{\"a\":" + nested(kMaxNesting - 1, '[', ']') + "}", true},
      {"{\"a\":" + nested(kMaxNesting, '[', ']') + "}", false},
      {"\"" + std::string(1000, '[') + "\"", true},        // brackets inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},  // after an escaped quote, still inside
      {nested(400000, '[', ']'), false},
      {"[1,", false},
  };
  // The message is cut to 40 characters because the longest text has 800000.
  for (const auto& c : cases) EXPECT_EQ(parse_bounded(c.text).has_value(), c.parses) << c.text.substr(0, 40);
  // The workspace reader stops at the same bound.
  const std::string within = nested(kMaxNesting, '[', ']'), deeper = nested(kMaxNesting + 1, '[', ']');
  Reader at_bound(within);
  auto skipped = at_bound.skip_value();
  EXPECT_TRUE(skipped.ok()) << skipped.error();
  Reader beyond(deeper);
  EXPECT_FALSE(beyond.skip_value().ok());
}

}  // namespace
}  // namespace movane::json
