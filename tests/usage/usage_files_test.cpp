/*
 * Covers the small helpers that clean text and numbers for the usage code, and the fixed settings
 * of the two production services. The helpers are run over tables of input and expected output.
 */
#include "usage/usage_files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "usage/usage_client.h"

namespace movane::usage {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(UsageFiles, TrimsUnicodeWhiteSpace) {
  std::vector<std::pair<std::string, std::string>> cases{
      {"  tok \n", "tok"},
      {"\t\r\n", ""},
      {"\xc2\xa0tok\xe3\x80\x80", "tok"},  // no-break space, ideographic space
      {"a b", "a b"},
      {"\xe2\x80\x8btok", "\xe2\x80\x8btok"},  // zero-width space is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(UsageFiles, IntegersWithinSigned64Bits) {
  struct Case {
    json value;
    std::optional<std::int64_t> expected;
  };
  // The value above INT64_MAX is built unsigned, since a signed addition would overflow. 1.0 is
  // refused although it is whole: the JSON type decides, not the value.
  std::vector<Case> cases{
      {5, 5},
      {-5, -5},
      {INT64_MAX, INT64_MAX},
      {INT64_MIN, INT64_MIN},
      {json(static_cast<std::uint64_t>(INT64_MAX) + 1), std::nullopt},
      {1.0, std::nullopt},
      {"5", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(as_i64(&c.value), c.expected) << c.value.dump();
  // A null pointer, unlike the JSON null in the table, means there is no value at all.
  EXPECT_EQ(as_i64(nullptr), std::nullopt);
}

TEST(UsageClient, ProductionServicesUseTheSystemStoreAndTenSeconds) {
  for (const auto& service : {chatgpt_usage_service(), anthropic_usage_service()}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(service.base_url.rfind("https://", 0), 0u) << service.base_url;
    EXPECT_TRUE(service.ca_file.empty());
    EXPECT_EQ(service.timeout, 10s);
  }
}

}  // namespace
}  // namespace movane::usage
