/*
 * Runs validate_model_id over a table of inputs and checks each result against either the trimmed
 * ID or the single refusal text.
 */
#include "models/model_id.h"

#include <gtest/gtest.h>

namespace movane::models {
namespace {

TEST(ValidateModelId, Table) {
  const std::string refusal =
      "Enter a model ID up to 160 characters using letters, numbers, hyphens, dots, "
      "underscores, slashes, colons or brackets.";
  struct Case {
    std::string input;
    std::optional<std::string> trimmed;  // nullopt: refused
  };
  // Blank input is accepted and gives an empty ID; it is not an error. Trimming also covers the
  // UTF-8 no-break space (C2 A0) and ideographic space (E3 80 80). A length of 160 passes and 161
  // does not.
  const Case cases[] = {
      {"  gpt-5.1-codex \t", "gpt-5.1-codex"},
      {"", ""},
      {"   ", ""},
      {"\xC2\xA0sonnet\xE3\x80\x80", "sonnet"},
      {"anthropic/claude-3:beta[1m]_x", "anthropic/claude-3:beta[1m]_x"},
      {"9b", "9b"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::nullopt},
      {"-model", std::nullopt},
      {".model", std::nullopt},
      {"my model", std::nullopt},
      {"mod\xC3\xA9l", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"model;rm", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_model_id(c.input);
    if (c.trimmed) {
      ASSERT_TRUE(r.ok()) << c.input;
      EXPECT_EQ(*r, *c.trimmed);
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), refusal);
    }
  }
}

}  // namespace
}  // namespace movane::models
