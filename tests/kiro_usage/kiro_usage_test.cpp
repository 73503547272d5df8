/*
 * Checks a usage reading from the conversation with the CLI to the JSON text written at the end.
 * `read_kiro_usage` sends initialize with id 1, then the usage request with id 2, and the mapping
 * functions turn a reply into plan, credits and grants. The first tests run a fake program from a
 * script of steps; the last two call the mapping functions directly. A failed reading is still a
 * snapshot, with `error` filled and `signedIn` false.
 */
#include "kiro_usage/kiro_usage.h"

#include <gtest/gtest.h>

#include "fakes/fake_env.h"

namespace movane::kiro_usage {
namespace {

using nlohmann::json;
using testing::FakeEnv;

// The lower-case `credit` entry is passed over and the first `CREDIT` entry wins, so used is 5 and
// not 1 or 9. The date 2025-8-1 comes out as 2025-08-01, unnamed grants get a default name, and
// the 3.0 days are dropped because that is not stored as an integer.
const json kUsage = {
    {"success", true},
    {"data",
     {{"usageBreakdowns",
       json::array(
           {{{"resourceType", "credit"}, {"used", 1}},
            {{"resourceType", "CREDIT"}, {"used", 5}, {"limit", 50}, {"hasLimit", true}, {"currentOverages", 0.5}},
            {{"resourceType", "CREDIT"}, {"used", 9}}})},
      {"billingCycleReset", "2025-8-1"},
      {"planName", "KIRO PRO"},
      {"overagesEnabled", true},
      {"bonusCredits", json::array({{{"used", 1}, {"total", 10}},
                                    {{"name", "Welcome"},
                                     {"used", 0},
                                     {"total", 500},
                                     {"expiresAt", "2025-09-01T00:00:00Z"},
                                     {"daysUntilExpiry", 12}}})},
      {"addOnCredits", json::array({{{"used", 2}, {"total", 100}, {"daysUntilExpiry", 3.0}}})}}}};

json await(const char* method) { return {{"await", method}}; }
json respond(int id, const json& result) { return {{"send", {{"id", id}, {"result", result}}}}; }

// `after_init` starts after the client has asked for usage, so a reply among these steps needs id
// 2.
json exchange(std::initializer_list<json> after_init) {
  json steps =
      json::array({await("initialize"), respond(1, {{"protocolVersion", 1}}), await("_kiro/account/getUsage")});
  for (const auto& s : after_init) steps.push_back(s);
  return steps;
}

TEST(KiroUsage, WholeReadingByteForByte) {
  FakeEnv env;
  env.install("kiro-cli");
  // Noise is mixed in at both waits. The notification is ignored, the request with id 0 gets an
  // error reply, and a null result is enough for initialize. The string id "2" does not match the
  // number 2, so its `success: false` has no effect, and the bare 42 is skipped.
  env.scenario(json::array({await("initialize"),
                            {{"send", {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", json::object()}}}},
                            {{"send", {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "session/request_permission"}}}},
                            {{"send", {{"id", 1}, {"result", nullptr}}}},
                            await("_kiro/account/getUsage"),
                            {{"send", {{"id", "2"}, {"result", {{"success", false}}}}}},
                            {{"send", 42}},
                            respond(2, kUsage)}));
  auto snapshot = read_kiro_usage();
  ASSERT_FALSE(snapshot.error) << *snapshot.error;
  EXPECT_EQ(env.args(), json({"acp", "--agent-engine=v3"}));
  EXPECT_EQ(env.received(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"clientCapabilities\":{},"
            "\"clientInfo\":{\"name\":\"movane\",\"version\":\"0.1.1\"},\"protocolVersion\":1}}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"Unsupported client method\"},\"id\":0,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"_kiro/account/getUsage\",\"params\":{}}\n");
  std::string text = write_usage_snapshot(snapshot);
  // The time comes from the clock, so it is taken from the snapshot and spliced into the expected
  // text.
  std::string fetched = std::to_string(snapshot.fetchedAt);
  EXPECT_GT(snapshot.fetchedAt, 0);
  EXPECT_EQ(text,
            "{\"signedIn\":true,\"email\":null,\"organization\":null,\"plan\":\"KIRO PRO\",\"session\":null,"
            "\"weekly\":null,\"weeklyOpus\":null,\"credits\":{\"used\":5.0,\"limit\":50.0,\"resetsAt\":"
            "\"2025-08-01\",\"overagesEnabled\":true,\"overageUsed\":0.5,\"bonus\":[{\"name\":\"Bonus credits\","
            "\"used\":1.0,\"total\":10.0,\"expiresAt\":null,\"daysUntilExpiry\":null},{\"name\":\"Welcome\","
            "\"used\":0.0,\"total\":500.0,\"expiresAt\":\"2025-09-01T00:00:00Z\",\"daysUntilExpiry\":12}],"
            "\"addOns\":[{\"name\":\"Add-on credits\",\"used\":2.0,\"total\":100.0,\"expiresAt\":null,"
            "\"daysUntilExpiry\":null}]},\"fetchedAt\":" +
                fetched + ",\"error\":null}");
}

TEST(KiroUsage, ConversationFailures) {
  struct Case {
    const char* name;
    json steps;
    std::string error;
  };
  // 256 notes come before a valid usage reply, and the reading has to give up although that reply
  // would have been fine.
  json many = exchange({});
  for (int i = 0; i < 256; ++i) many.push_back({{"send", {{"method", "note"}}}});
  many.push_back(respond(2, kUsage));
  // An `error` member counts even when it is null, and in the reply to initialize too. `success`
  // must be the boolean: the string `true` is a failure.
  const Case cases[] = {
      {"over-long line", exchange({{{"big", 1048577}}, respond(2, kUsage)}), "Could not read Kiro usage."},
      {"exit mid-turn", exchange({{{"exit", 3}}}), "Kiro usage connection closed. Check your CLI version and sign-in."},
      {"not JSON", exchange({{{"raw", "{\n"}}}), "Kiro returned an unreadable usage reply."},
      {"error member", exchange({{{"send", {{"id", 2}, {"error", "x"}}}}}),
       "Kiro CLI could not provide account usage. Update Kiro CLI, check its sign-in, then press Refresh."},
      {"error to initialize", json::array({await("initialize"), {{"send", {{"id", 1}, {"error", nullptr}}}}}),
       "Kiro CLI could not provide account usage. Update Kiro CLI, check its sign-in, then press Refresh."},
      {"no result", exchange({{{"send", {{"id", 2}}}}}), "Kiro returned no usage response."},
      {"too many messages", many, "Kiro returned too many messages during the usage check. Try Refresh."},
      {"not a success", exchange({respond(2, {{"success", "true"}})}),
       "Kiro could not read account usage. Check your Kiro connection in Settings, then press Refresh."},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.install("kiro-cli");
    env.scenario(c.steps);
    auto snapshot = read_kiro_usage();
    ASSERT_TRUE(snapshot.error) << c.name;
    EXPECT_EQ(*snapshot.error, c.error) << c.name;
    EXPECT_FALSE(snapshot.signedIn);
    // This searches the error text as well, so a case whose message contains the word credits
    // would fail here.
    EXPECT_EQ(write_usage_snapshot(snapshot).find("credits"), std::string::npos);
  }
}

TEST(KiroUsage, TimeOutEndsTheWholeTree) {
  FakeEnv env;
  env.install("kiro-cli");
  env.scenario(json::array({{{"background", true}}, {{"sleep", 60}}}));
  auto snapshot = read_kiro_usage({std::chrono::milliseconds(2000)});
  ASSERT_TRUE(snapshot.error);
  EXPECT_EQ(*snapshot.error, "Kiro usage check timed out. Check your connection and press Refresh.");
  EXPECT_TRUE(FakeEnv::gone(env.background_pid()));
}

// A good reply is no reason to leave processes behind: what the CLI started has to be ended on
// success too.
TEST(KiroUsage, AnsweredReadingAlsoEndsTheTree) {
  FakeEnv env;
  env.install("kiro-cli");
  json steps = json::array({{{"background", true}}});
  for (const auto& s : exchange({respond(2, kUsage)})) steps.push_back(s);
  env.scenario(steps);
  auto snapshot = read_kiro_usage();
  EXPECT_FALSE(snapshot.error);
  EXPECT_TRUE(FakeEnv::gone(env.background_pid()));
}

TEST(KiroUsage, ProgramMissingOrUnstartable) {
  FakeEnv env;
  auto missing = read_kiro_usage();
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error,
            "Kiro CLI was not found on PATH or in its standard install locations. Install the CLI "
            "from the Kiro website, then check the connection again.");
  // Without a reading the `credits` member is left out, while `session` and the weekly ones are
  // written as null.
  EXPECT_EQ(write_usage_snapshot(missing),
            "{\"signedIn\":false,\"email\":null,\"organization\":null,\"plan\":null,\"session\":null,"
            "\"weekly\":null,\"weeklyOpus\":null,\"fetchedAt\":" +
                std::to_string(missing.fetchedAt) + ",\"error\":\"" + *missing.error + "\"}");
  std::ofstream(env.bin() + "/kiro-cli") << "text";
  auto unstartable = read_kiro_usage();
  ASSERT_TRUE(unstartable.error);
  EXPECT_EQ(*unstartable.error, "Could not start Kiro CLI to read usage.");
}

TEST(MapKiroUsage, CreditEntryRules) {
  auto with_entries = [](const json& entries, const json& extra = json::object()) {
    json data = {{"usageBreakdowns", entries}};
    data.update(extra);
    return json{{"success", true}, {"data", data}};
  };
  const std::string unreadable = "Kiro returned unreadable credit usage. Update Kiro CLI and press Refresh.";
  const std::string no_entry =
      "Kiro did not report credit usage for this account. View credits in Kiro or check with your "
      "account administrator.";
  // `EXPECT_TRUE` is used because `ASSERT_TRUE` returns without a value and does not compile in a
  // function that returns one; the check before the arrow then avoids reading a failed result.
  auto limit_of = [&](const json& entry) {
    auto s = map_kiro_usage(with_entries(json::array({entry})));
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->credits->limit : std::nullopt;
  };
  json base = {{"resourceType", "CREDIT"}, {"used", 5}};
  json limited = base;
  // A limit counts when `hasLimit` is true and the number is above zero: 50 with false gives none,
  // 50 with true gives 50, and 0 with true gives none.
  limited.update({{"limit", 50}, {"hasLimit", false}});
  EXPECT_EQ(limit_of(limited), std::nullopt);
  limited["hasLimit"] = true;
  EXPECT_EQ(limit_of(limited), 50.0);
  limited["limit"] = 0;
  EXPECT_EQ(limit_of(limited), std::nullopt);

  // The first `CREDIT` entry decides: its string `5` makes the usage unreadable, and the valid
  // second entry is not used instead.
  auto bad = map_kiro_usage(with_entries(
      json::array({{{"resourceType", "CREDIT"}, {"used", "5"}}, {{"resourceType", "CREDIT"}, {"used", 5}}})));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), unreadable);
  auto negative = map_kiro_usage(with_entries(json::array({{{"resourceType", "CREDIT"}, {"used", -1}}})));
  EXPECT_EQ(negative.error(), unreadable);
  auto none = map_kiro_usage(with_entries(json::array({{{"resourceType", "credit"}, {"used", 1}}})));
  EXPECT_EQ(none.error(), no_entry);
  auto no_data = map_kiro_usage({{"success", true}});
  EXPECT_EQ(no_data.error(), no_entry);

  struct DateCase {
    json value;
    std::optional<std::string> expected;
  };
  // A bad date leaves `resetsAt` empty but does not fail the mapping. It has to be a real calendar
  // day as a string with nothing after it: 2024 is a leap year, so its 29 February passes and that
  // of 2025 does not.
  const DateCase dates[] = {{"2025-08-01", "2025-08-01"}, {"2025-08-01T00:00:00Z", std::nullopt},
                            {"2025-02-29", std::nullopt}, {"2024-02-29", "2024-02-29"},
                            {"2025-13-01", std::nullopt}, {"2025-08-01 ", std::nullopt},
                            {20250801, std::nullopt}};
  for (const auto& d : dates) {
    auto s = map_kiro_usage(with_entries(json::array({base}), {{"billingCycleReset", d.value}}));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->credits->resetsAt, d.expected) << d.value;
  }
  // The plan name is cut to 80 characters. The string `yes` does not count as true, and `base` has
  // no `currentOverages`, so `overageUsed` stays empty.
  std::string plan(100, 'p');
  auto s = map_kiro_usage(with_entries(json::array({base}), {{"planName", plan}, {"overagesEnabled", "yes"}}));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s->plan, std::string(80, 'p'));
  EXPECT_FALSE(s->credits->overagesEnabled);
  EXPECT_EQ(s->credits->overageUsed, std::nullopt);
}

TEST(ReadCreditGrants, Rules) {
  json many = json::array();
  // At most 128 of a list's grants are kept, without an error for the rest.
  for (int i = 0; i < 200; ++i) many.push_back({{"used", 0}, {"total", 1}});
  EXPECT_EQ(read_credit_grants(many, "Bonus credits").size(), 128u);
  EXPECT_TRUE(read_credit_grants(json::object(), "x").empty());
  // Two of the four entries survive. A missing total or a plain string drops the entry, while a
  // negative `daysUntilExpiry` drops just that value; name and expiry text are cut from 90 to 80
  // characters.
  json mixed = json::array({{{"used", 1}},  // no total: skipped
                            {{"used", 1},
                             {"total", 2},
                             {"daysUntilExpiry", -1},
                             {"name", std::string(90, 'n')},
                             {"expiresAt", std::string(90, 'e')}},
                            {{"used", 1}, {"total", 2}, {"daysUntilExpiry", 4}},
                            "text"});
  auto grants = read_credit_grants(mixed, "Add-on credits");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].name, std::string(80, 'n'));
  EXPECT_EQ(*grants[0].expiresAt, std::string(80, 'e'));
  EXPECT_EQ(grants[0].daysUntilExpiry, std::nullopt);
  EXPECT_EQ(grants[1].name, "Add-on credits");
  EXPECT_EQ(grants[1].daysUntilExpiry, 4u);
}

}  // namespace
}  // namespace movane::kiro_usage
