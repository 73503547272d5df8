/*
 * Runs model discovery against a scripted fake program and compares both the returned list and the
 * exact bytes the fake received. A test installs the fake under the provider's program name, gives
 * it a list of steps, and then calls discovery; the recorded arguments and input are read
 * afterwards. Codex is a dialogue of numbered JSON lines with paging, Kiro prints one catalog, and
 * Claude Code has a fixed list that needs no program. discover_models returns typed entries, while
 * agent_models returns the same kind of data as JSON. The step order matters, because an await
 * holds back the answer until the request has come in.
 */
#include "models/model_discovery.h"

#include <gtest/gtest.h>

#include "fakes/fake_env.h"

namespace movane::models {
namespace {

using nlohmann::json;
using testing::FakeEnv;

// The handshake uses id 1, so the first model/list request has id 2. An empty result is enough to
// complete it.
json codex_init() {
  return json::array({{{"await", "initialize"}}, {{"send", {{"id", 1}, {"result", json::object()}}}}});
}

// The entries carry just a model name, so their label falls back to the id. For example,
// models(20, 2) gives m20 and m21.
json models(int from, int count, const std::string& prefix = "m") {
  json data = json::array();
  for (int i = from; i < from + count; ++i) data.push_back({{"model", prefix + std::to_string(i)}});
  return data;
}

// The id must equal that of the request being answered. A null cursor leaves nextCursor out of the
// result, which is what ends the paging.
void add_page(json& steps, int id, const json& data, const json& cursor) {
  json result = {{"data", data}};
  if (!cursor.is_null()) result["nextCursor"] = cursor;
  steps.push_back({{"await", "model/list"}});
  steps.push_back({{"send", {{"id", id}, {"result", result}}}});
}

// The first request sends its cursor as an explicit null. The JSON library writes object keys in
// sorted order without spaces, so the result can be compared byte for byte with what was sent.
std::string request_line(int id, const json& cursor) {
  return json{{"id", id},
              {"method", "model/list"},
              {"params", {{"cursor", cursor}, {"includeHidden", true}, {"limit", 100}}}}
             .dump() +
         "\n";
}

// The second line has no id because it is a notification: no answer is awaited before the first
// model/list request.
const std::string kInitLines =
    "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"movane\",\"version\":\"0.1.1\"}}}\n"
    "{\"method\":\"initialized\"}\n";

TEST(DiscoverModels, CodexPagesUntilTheCursorEnds) {
  FakeEnv env;
  env.install("codex");
  json steps = codex_init();
  add_page(steps, 2,
           json::array({{{"model", "gpt-5"}, {"displayName", "GPT-5"}},
                        {{"id", "o3"}, {"model_name", "o three"}},
                        {{"model", "gpt-5"}, {"displayName", "again"}}}),
           "page-2");
  add_page(
      steps, 3,
      json::array(
          {{{"model", "gpt-5"}}, {{"model", "secret"}, {"hidden", true}}, {{"model", "shown"}, {"hidden", false}}}),
      nullptr);
  env.scenario(steps);
  auto list = agent_models("Codex");
  ASSERT_TRUE(list.ok()) << list.error();
  // Within the first page the repeated gpt-5 is dropped and its first label stays. The second page
  // lists gpt-5 again, so duplicates are not removed across pages. The entry marked hidden is
  // gone, while "hidden": false is kept. For o3, the id and model_name fields stand in for model
  // and displayName.
  EXPECT_EQ(list->dump(), R"([{"id":"gpt-5","label":"GPT-5"},{"id":"o3","label":"o three"},)"
                          R"({"id":"gpt-5","label":"gpt-5"},{"id":"shown","label":"shown"}])");
  EXPECT_EQ(env.args(), json({"app-server", "--listen", "stdio://"}));
  EXPECT_EQ(env.received(), kInitLines + request_line(2, nullptr) + request_line(3, "page-2"));
}

TEST(DiscoverModels, CodexStopsAfterSixteenPages) {
  FakeEnv env;
  env.install("codex");
  json steps = codex_init();
  // Seventeen pages are offered under ids 2 to 18, each with a further cursor, so the stop comes
  // from the page limit. The repeated cursor "more" does not end the paging either.
  for (int id = 2; id <= 18; ++id) add_page(steps, id, models(id * 10, 2), "more");
  env.scenario(steps);
  auto list = discover_models("Codex");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->size(), 32u);
  std::string expected = kInitLines + request_line(2, nullptr);
  // Sixteen pages are ids 2 to 17 with two models each, hence 32 entries, and no request with id
  // 18 may be sent.
  for (int id = 3; id <= 17; ++id) expected += request_line(id, "more");
  EXPECT_EQ(env.received(), expected);
}

TEST(DiscoverModels, CodexTakes256FromOnePageAndAsksNoMore) {
  FakeEnv env;
  env.install("codex");
  json steps = codex_init();
  add_page(steps, 2, models(0, 300), "more");
  env.scenario(steps);
  auto list = discover_models("Codex");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 256u);
  // The entries are m0 to m255, the first 256 of 300. The page still names a next cursor, but the
  // full list makes another request pointless.
  EXPECT_EQ(list->back().id, "m255");
  EXPECT_EQ(env.received(), kInitLines + request_line(2, nullptr));
}

TEST(DiscoverModels, CodexSkipsNotificationsAndLeavesServerRequestsUnanswered) {
  FakeEnv env;
  env.install("codex");
  json steps = codex_init();
  steps.push_back({{"await", "model/list"}});
  steps.push_back({{"send", {{"method", "note"}, {"params", json::object()}}}});
  steps.push_back({{"send", {{"id", 7}, {"method", "ask"}}}});
  // The id is the string "2", not the number 2, so this is not the awaited answer. Its prefix
  // would show up as "wrong0" if it were accepted.
  steps.push_back({{"send", {{"id", "2"}, {"result", {{"data", models(0, 1, "wrong")}}}}}});
  steps.push_back({{"send", {{"id", 2}, {"result", {{"data", models(0, 1)}}}}}});
  env.scenario(steps);
  auto list = discover_models("Codex");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "m0");
  // Nothing follows the model/list request, so the server's request with id 7 got no reply, not
  // even an error.
  EXPECT_EQ(env.received(), kInitLines + request_line(2, nullptr));
}

TEST(DiscoverModels, CodexFailureTexts) {
  struct Case {
    const char* name;
    json answer;  // steps after the model/list request arrived
    std::string error;
  };
  // Each way to fail has its own text. The last row asks for 1048577, which is one more than 1024
  // * 1024, and expects the message limit error instead of the invalid response one.
  const Case cases[] = {
      {"error member",
       {{{"send", {{"id", 2}, {"error", {{"code", 1}}}}}}},
       "The CLI could not list models. Check its version and account sign-in."},
      {"neither result nor error", {{{"send", {{"id", 2}}}}}, "Missing model catalog response."},
      {"not JSON", {{{"raw", "oops\n"}}}, "The CLI returned an invalid model response."},
      {"closed output", {{{"exit", 0}}}, "Model discovery disconnected. Check the CLI installation and sign-in."},
      {"no entry array",
       {{{"send", {{"id", 2}, {"result", {{"data", 1}}}}}}},
       "The CLI returned an unsupported model catalog."},
      {"over-long line", {{{"big", 1048577}}}, "Agent output exceeded the message limit"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.install("codex");
    json steps = codex_init();
    // Waiting for the request first places each failure in the catalog phase, after a successful
    // handshake.
    steps.push_back({{"await", "model/list"}});
    for (const auto& s : c.answer) steps.push_back(s);
    env.scenario(steps);
    auto list = discover_models("Codex");
    ASSERT_FALSE(list.ok()) << c.name;
    EXPECT_EQ(list.error(), c.error) << c.name;
  }
}

TEST(DiscoverModels, TimeOutEndsTheWholeTree) {
  FakeEnv env;
  env.install("codex");
  // The fake starts a second process and then sleeps far beyond the two seconds allowed, without
  // answering the handshake.
  env.scenario(json::array({{{"background", true}}, {{"sleep", 60}}}));
  auto list = discover_models("Codex", {std::chrono::milliseconds(2000)});
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "Model discovery timed out. Check your provider sign-in, or enter a model ID manually.");
  // Ending the direct child alone would leave its background process running, so that process is
  // checked by its own id.
  EXPECT_TRUE(FakeEnv::gone(env.background_pid()));
}

TEST(DiscoverModels, AnsweredDiscoveryAlsoEndsTheTree) {
  FakeEnv env;
  env.install("kiro-cli");
  env.scenario(
      json::array({{{"background", true}},
                   {{"send",
                     {{"models", json::array({{{"model_name", "auto"}},
                                              {{"model_id", "claude sonnet"}},
                                              {{"model_id", "claude-4"}, {"model_name", "Claude 4"}},
                                              {{"model_id", std::string(161, 'a')}},
                                              {{"model_id", "long"}, {"displayName", std::string(200, 'L')}}})}}}},
                   {{"sleep", 60}}}));
  auto list = discover_models("Kiro");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(env.args(), json({"chat", "--list-models", "--format", "json"}));
  // Three of five entries survive: the id with a space and the one of 161 characters are dropped.
  // An overlong label does not cost the entry its place; it is cut from 200 to 160 characters.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(to_json((*list)[0]).dump(), R"({"id":"auto","label":"auto"})");
  EXPECT_EQ(to_json((*list)[1]).dump(), R"({"id":"claude-4","label":"Claude 4"})");
  EXPECT_EQ((*list)[2].label, std::string(160, 'L'));
  // The fake goes on sleeping after its answer, so success too has to end the program and what it
  // started.
  EXPECT_TRUE(FakeEnv::gone(env.background_pid()));
  EXPECT_EQ(env.received(), "");  // standard input closed at once
}

TEST(DiscoverModels, KiroFailureTexts) {
  struct Case {
    json steps;
    std::string error;
  };
  // No output at all, output that is not JSON, and JSON without any models are told apart. An
  // empty data array counts as an unsupported catalog, not as an empty success.
  const Case cases[] = {
      {json::array({{{"exit", 0}}}), "Kiro returned an empty model catalog"},
      {json::array({{{"raw", "not json\n"}}}), "Kiro returned an unsupported model catalog"},
      {json::array({{{"send", {{"data", json::array()}}}}}), "The CLI returned an unsupported model catalog."},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    env.install("kiro-cli");
    env.scenario(c.steps);
    auto list = discover_models("Kiro");
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST(DiscoverModels, NpmInstalledCodexRunsThroughNode) {
  FakeEnv env;
  // The script is the fake itself; "node" is the interpreter that can run it.
  std::filesystem::create_symlink("/usr/bin/python3", env.bin() + "/node");
  // There is no program named codex here, just the script in an npm tree, so discovery has to
  // start node with the script as its argument and still speak the same protocol.
  env.install("codex.js", env.root() + "/lib/node_modules/@openai/codex/bin");
  json steps = codex_init();
  add_page(steps, 2, models(0, 1), nullptr);
  env.scenario(steps);
  auto list = discover_models("Codex");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->size(), 1u);
}

TEST(DiscoverModels, ClaudeFixedListUnsupportedAndUnstartable) {
  FakeEnv env;
  // No program has been installed at this point, so the fixed list cannot depend on one.
  auto claude = agent_models("Claude Code");
  ASSERT_TRUE(claude.ok());
  EXPECT_EQ(claude->dump(),
            R"([{"id":"sonnet","label":"Sonnet"},{"id":"opus","label":"Opus"},{"id":"haiku","label":"Haiku"}])");
  auto other = agent_models("codex");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "Unsupported coding agent");
  // A plain file stream sets no execute permission. The lookup finds the file, but starting it
  // fails, and the system's reason ends up in the message.
  std::ofstream(env.bin() + "/codex") << "not a program";
  auto unstartable = agent_models("Codex");
  ASSERT_FALSE(unstartable.ok());
  EXPECT_EQ(unstartable.error(), "Could not list Codex models: Permission denied");
}

}  // namespace
}  // namespace movane::models

namespace movane::models {
namespace {

TEST(DiscoverModels, DeeplyNestedLineIsAnInvalidResponseNotACrash) {
  FakeEnv env;
  env.install("codex");
  json steps = codex_init();
  steps.push_back({{"await", "model/list"}});
  // The brackets are balanced, so the line is well-formed JSON, and at about 800000 bytes it stays
  // under the message limit. Its nesting depth alone must lead to the same error as a line that is
  // not JSON, without exhausting the stack.
  steps.push_back({{"raw", "{\"id\":2,\"result\":" + std::string(400000, '[') + std::string(400000, ']') + "}\n"}});
  env.scenario(steps);
  auto list = discover_models("Codex");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "The CLI returned an invalid model response.");
}

}  // namespace
}  // namespace movane::models
