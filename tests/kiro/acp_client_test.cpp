/*
 * Plays scripted ACP conversations against `run_kiro_turn` and checks the bytes it writes, the
 * items it streams and its error texts. A test builds a JSON array of steps; `run_turn` gives it
 * to the fake environment, starts the fake program and runs the turn over its pipes. The client's
 * output comes back through `env.received()`, and its items stay in the test's `RecordingSink`.
 * Request ids tie script and client together: 1 is initialize, 2 session/new, 3 session/prompt and
 * 4 session/set_config_option.
 */
#include "kiro/acp_client.h"

#include <gtest/gtest.h>

#include "fakes/fake_env.h"
#include "platform/child_exchange.h"

namespace movane::kiro {
namespace {

using nlohmann::json;
using testing::FakeEnv;

class RecordingSink : public KiroTurnSink {
 public:
  Status stream_assistant_message(const TurnItem& item) override {
    items.push_back(item);
    // The item is stored first, so `fail_at` counts from one: with 1, the first call pushes, sees
    // size 1 and returns the error.
    if (fail_at && items.size() == *fail_at) return fail("Cannot save workspace: disk full");
    return {};
  }
  std::vector<TurnItem> items;
  std::optional<std::size_t> fail_at;
};

struct Turn {
  Status status;
  std::string received;
};

Turn run_turn(FakeEnv& env, const json& steps, KiroTurnInput input, RecordingSink& sink) {
  env.install("kiro-cli");
  env.scenario(steps);
  platform::SpawnOptions options;
  options.program = env.bin() + "/kiro-cli";
  options.args = {"acp", "--agent-engine=v3"};
  options.in = platform::Stdio::Pipe;
  options.out = platform::Stdio::Pipe;
  auto child = platform::spawn_process(options);
  EXPECT_TRUE(child.ok());
  // An empty optional means the 20 seconds ran out, while a value holding an error is a normal
  // result that the tests compare.
  auto status = platform::run_child_exchange<Status>(
      *child, std::chrono::seconds(20),
      [&](platform::PipeWriter& in, platform::BufferedReader& out) { return run_kiro_turn(in, out, input, sink); });
  EXPECT_TRUE(status.has_value());
  return {status ? *status : fail("timed out"), env.received()};
}

// Pairs that start with a string become an object, so id 1 gives `{"send":{"id":1,"result":...}}`.
// The reply has no `jsonrpc` member, and the client must accept that.
json respond(int id, const json& result) { return {{"send", {{"id", id}, {"result", result}}}}; }
json await(const char* method) { return {{"await", method}}; }
json send(const json& message) { return {{"send", message}}; }

json update(const json& body, const std::string& session = "s1") {
  return send(
      {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", session}, {"update", body}}}});
}

json chunk(const std::string& text) {
  return update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
}

// The id in the client's answer tells which option it took, so the kinds need different ids. A
// kind outside the three named ones, here reject_always, gets `never`.
json options_of(std::initializer_list<const char*> kinds) {
  json options = json::array();
  for (const char* kind : kinds) {
    const std::string k = kind;
    const char* id = k == "allow_once" ? "yes" : k == "reject_once" ? "no" : k == "allow_always" ? "ever" : "never";
    options.push_back({{"kind", k}, {"optionId", id}});
  }
  return options;
}

json permission(int id, const std::string& server, const std::string& tool, int version = 1,
                const std::string& session = "s1", json options = options_of({"allow_once", "reject_once"})) {
  json params = {{"sessionId", session}, {"options", options}};
  params["_meta"]["kiro"]["mcpTool"] = {{"version", version},
                                        {"identity", {{"serverName", server}, {"toolName", tool}}}};
  return send({{"id", id}, {"jsonrpc", "2.0"}, {"method", "session/request_permission"}, {"params", params}});
}

// The `other` entry comes first, so the model option has to be found by category; its id
// `model-choice` is what the client sends as `configId`.
const json kSession = {{"sessionId", "s1"},
                       {"modes", {{"currentModeId", "movane-L1"}}},
                       {"configOptions", json::array({{{"category", "other"}, {"id", "x"}},
                                                      {{"category", "model"}, {"id", "model-choice"}}})}};

json opening() {
  return json::array(
      {await("initialize"), respond(1, {{"protocolVersion", 1}}), await("session/new"), respond(2, kSession)});
}

KiroTurnInput input(const std::string& model = "") { return {"L1", "/work/project", "Plan the work", model}; }

// Compares the whole client output as one string, so message order and spacing count too. Members
// are sorted by name because `nlohmann::json` keeps objects in a sorted map by default.
TEST(KiroTurn, WholeConversationByteForByte) {
  FakeEnv env;
  RecordingSink sink;
  json steps = opening();
  // Five items result: Hel, Hello, two states of tool `t1`, then Hello!. Chunks carry new text and
  // the sink gets the joined reply, even across the tool rows. The chunk for `s2` adds nothing,
  // and the refusal with the string id "3" is passed over because the prompt was sent with the
  // number 3.
  for (const json& s : std::vector<json>{
           await("session/set_config_option"),
           respond(4, {{"configOptions", json::array({{{"id", "model-choice"}, {"currentValue", "claude-4"}}})}}),
           await("session/prompt"),
           chunk("Hel"),
           chunk("lo"),
           update({{"sessionUpdate", "tool_call"},
                   {"toolCallId", "t1"},
                   {"title", "Read file"},
                   {"status", "in_progress"}}),
           update({{"sessionUpdate", "tool_call_update"},
                   {"toolCallId", "t1"},
                   {"status", "completed"},
                   {"content", json::array({{{"type", "text"}, {"text", "ok"}}})}}),
           chunk("!"),
           update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "other"}}}}, "s2"),
           permission(10, "tarvix", "create_task"),
           {{"read", 1}},
           send({{"id", "fs-1"}, {"jsonrpc", "2.0"}, {"method", "fs/read_text_file"}, {"params", json::object()}}),
           {{"read", 1}},
           send({{"id", "3"}, {"result", {{"stopReason", "refusal"}}}}),
           send({{"id", 3}, {"result", {{"stopReason", "end_turn"}}}})})
    steps.push_back(s);
  auto turn = run_turn(env, steps, input("claude-4"), sink);
  ASSERT_TRUE(turn.status.ok()) << turn.status.error();
  EXPECT_EQ(env.args(), json({"acp", "--agent-engine=v3"}));
  // The prompt has id 3 although it follows the request with id 4, so ids go by kind of request
  // and not by order. The id `fs-1` is returned as the string it was, and refusing that request
  // does not end the turn.
  EXPECT_EQ(
      turn.received,
      "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"clientCapabilities\":{},"
      "\"clientInfo\":{\"name\":\"movane\",\"version\":\"0.1.1\"},\"protocolVersion\":1}}\n"
      "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"session/new\",\"params\":{\"_meta\":{\"kiro\":"
      "{\"modeId\":\"movane-L1\"}},\"cwd\":\"/work/project\",\"mcpServers\":[]}}\n"
      "{\"id\":4,\"jsonrpc\":\"2.0\",\"method\":\"session/set_config_option\",\"params\":"
      "{\"configId\":\"model-choice\",\"sessionId\":\"s1\",\"value\":\"claude-4\"}}\n"
      "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"session/prompt\",\"params\":{\"prompt\":"
      "[{\"text\":\"Plan the work\",\"type\":\"text\"}],\"sessionId\":\"s1\"}}\n"
      "{\"id\":10,\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":{\"optionId\":\"yes\",\"outcome\":\"selected\"}}}\n"
      "{\"error\":{\"code\":-32601,\"message\":\"Unsupported client method\"},\"id\":\"fs-1\",\"jsonrpc\":\"2.0\"}\n");
  ASSERT_EQ(sink.items.size(), 5u);
  EXPECT_EQ(sink.items[1].text, "Hello");
  EXPECT_EQ(sink.items[1].key, "reply");
  EXPECT_EQ(sink.items[1].role, "assistant");
  EXPECT_EQ(sink.items[2].key, "tool-t1");
  EXPECT_EQ(sink.items[2].role, "tool");
  EXPECT_EQ(sink.items[2].text, "Read file\nStatus: in_progress\n");
  // The update had no title, so `Read file` is kept from the first message; the content array
  // follows as compact JSON.
  EXPECT_EQ(sink.items[3].text, "Read file\nStatus: completed\n[{\"text\":\"ok\",\"type\":\"text\"}]");
  EXPECT_EQ(sink.items[4].text, "Hello!");
}

// Refusing a tool call is not a failed turn: the status has to be ok in all these cases, also with
// the stop reason max_tokens.
TEST(KiroTurn, PermissionAnswers) {
  struct Case {
    const char* name;
    json request;
    // Puts the request ahead of the reply to initialize, when no session exists yet and even a
    // leader tool is rejected.
    bool before_session;
    std::string outcome;
  };
  const std::string allow = R"({"optionId":"yes","outcome":"selected"})";
  const std::string reject = R"({"optionId":"no","outcome":"selected"})";
  // A tool is allowed when server, name, version and session all fit, and then takes allow_once. A
  // refused tool, or an allowed one without that option, takes reject_once, then reject_always,
  // and gets cancelled if neither is offered. So get_board with allow_always, reject_once and
  // reject_always gives `no`, while shell with the two allow options gives cancelled.
  const Case cases[] = {
      {"leader tool", permission(7, "tarvix", "get_board"), false, allow},
      {"worker-only tool", permission(7, "tarvix", "complete_task"), false, reject},
      {"another server", permission(7, "other", "get_board"), false, reject},
      {"version 2", permission(7, "tarvix", "get_board", 2), false, reject},
      {"another session", permission(7, "tarvix", "get_board", 1, "s9"), false, reject},
      {"before the session", permission(7, "tarvix", "get_board", 1, ""), true, reject},
      // "cancelled" would end the turn: a refusal takes the other reject option, and an
      // allowed call is never granted for always.
      {"refused, only reject_always",
       permission(7, "tarvix", "shell", 1, "s1", options_of({"allow_once", "allow_always", "reject_always"})), false,
       R"({"optionId":"never","outcome":"selected"})"},
      {"allowed, no allow_once",
       permission(7, "tarvix", "get_board", 1, "s1", options_of({"allow_always", "reject_once", "reject_always"})),
       false, reject},
      {"allowed, only always options",
       permission(7, "tarvix", "get_board", 1, "s1", options_of({"allow_always", "reject_always"})), false,
       R"({"optionId":"never","outcome":"selected"})"},
      {"no option to choose", permission(7, "tarvix", "shell", 1, "s1", options_of({"allow_once", "allow_always"})),
       false, R"({"outcome":"cancelled"})"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    RecordingSink sink;
    json steps = json::array({await("initialize")});
    if (c.before_session) steps.push_back(c.request);
    steps.push_back(respond(1, {{"protocolVersion", 1}}));
    steps.push_back(await("session/new"));
    steps.push_back(respond(2, kSession));
    steps.push_back(await("session/prompt"));
    if (!c.before_session) {
      steps.push_back(c.request);
      steps.push_back({{"read", 1}});  // our answer, before the turn ends
    }
    steps.push_back(respond(3, {{"stopReason", "max_tokens"}}));
    auto turn = run_turn(env, steps, input(), sink);
    EXPECT_TRUE(turn.status.ok()) << c.name;
    std::string answer = "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":" + c.outcome + "}}\n";
    EXPECT_NE(turn.received.find(answer), std::string::npos) << c.name << "\n" << turn.received;
  }
}

// The user stops the turn while the agent streams; the question it asks next is answered
// "cancelled" rather than granted.
TEST(KiroTurn, PermissionAfterStopIsCancelled) {
  // Setting the flag while an item is being streamed fixes the order: the stop is in place before
  // the client handles the permission request that follows.
  class StoppingSink : public RecordingSink {
   public:
    explicit StoppingSink(std::atomic<bool>& stopped) : stopped_(stopped) {}
    Status stream_assistant_message(const TurnItem& item) override {
      stopped_ = true;
      return RecordingSink::stream_assistant_message(item);
    }

   private:
    std::atomic<bool>& stopped_;
  };
  FakeEnv env;
  // Declared before the sink and the input that refer to it, so it outlives both.
  std::atomic<bool> stopped{false};
  StoppingSink sink(stopped);
  json steps = json::array({await("initialize"),
                            respond(1, {{"protocolVersion", 1}}),
                            await("session/new"),
                            respond(2, kSession),
                            await("session/prompt"),
                            chunk("Working"),
                            permission(7, "tarvix", "get_board"),
                            {{"read", 1}},
                            respond(3, {{"stopReason", "cancelled"}})});
  KiroTurnInput turn_input = input();
  turn_input.stopped = &stopped;
  auto turn = run_turn(env, steps, turn_input, sink);
  // The flag does not end the turn at once: the client still answers the permission request. The
  // same get_board request is granted in the previous test, so it is the flag that changes the
  // answer.
  EXPECT_EQ(turn.status.error(), "Kiro cancelled the response.");
  EXPECT_NE(turn.received.find(R"({"id":7,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"
                               "\n"),
            std::string::npos)
      << turn.received;
}

TEST(KiroTurn, FailureTexts) {
  struct Case {
    const char* name;
    json steps;
    std::string model;
    std::string error;
  };
  auto after_opening = [](std::initializer_list<json> more) {
    json steps = opening();
    for (const auto& s : more) steps.push_back(s);
    return steps;
  };
  // Presence and value are told apart: `error` set to null still counts as an error, a reply with
  // neither member has no result, and a null result gets as far as the stop reason check. The
  // over-long line uses 1048577, one more than 1048576 (1 MiB).
  const Case cases[] = {
      {"protocol 2",
       {await("initialize"), respond(1, {{"protocolVersion", 2}})},
       "",
       "Kiro CLI uses an unsupported ACP version. Update the app and Kiro CLI."},
      {"no session id",
       {await("initialize"), respond(1, {{"protocolVersion", 1}}), await("session/new"),
        respond(2, {{"sessionId", ""}})},
       "",
       "Kiro did not create a session"},
      {"other mode",
       {await("initialize"), respond(1, {{"protocolVersion", 1}}), await("session/new"),
        respond(2, {{"sessionId", "s1"}, {"modes", {{"currentModeId", "default"}}}})},
       "",
       "Kiro did not activate the Movane agent profile. Update to CLI V3 and try again."},
      {"model not advertised",
       {await("initialize"), respond(1, {{"protocolVersion", 1}}), await("session/new"),
        respond(2, {{"sessionId", "s1"}, {"modes", {{"currentModeId", "movane-L1"}}}})},
       "m1",
       "Kiro did not advertise model selection for this session. Update Kiro CLI or choose CLI default."},
      {"model not confirmed",
       after_opening(
           {await("session/set_config_option"),
            respond(4, {{"configOptions", json::array({{{"id", "model-choice"}, {"currentValue", "other"}}})}})}),
       "m1", "Kiro did not confirm the selected model. Refresh the model choices and try again."},
      {"error member", after_opening({await("session/prompt"), send({{"id", 3}, {"error", nullptr}})}), "",
       "Kiro could not complete session/prompt. Check your Kiro login, available credits, and CLI version in "
       "Settings."},
      {"no result", after_opening({await("session/prompt"), send({{"id", 3}})}), "",
       "Kiro returned an ACP response without a result."},
      {"null result", after_opening({await("session/prompt"), respond(3, nullptr)}), "",
       "Kiro returned an unrecognized completion status."},
      {"refusal", after_opening({await("session/prompt"), respond(3, {{"stopReason", "refusal"}})}), "",
       "Kiro declined this request."},
      {"cancelled", after_opening({await("session/prompt"), respond(3, {{"stopReason", "cancelled"}})}), "",
       "Kiro cancelled the response."},
      {"invalid line", after_opening({await("session/prompt"), {{"raw", "\n"}}}), "",
       "Kiro returned an invalid ACP message. Update Kiro CLI and try again."},
      {"over-long line", after_opening({await("session/prompt"), {{"big", 1048577}}}), "",
       "Agent output exceeded the message limit"},
      {"exit mid-prompt", after_opening({await("session/prompt"), chunk("partial"), {{"exit", 1}}}), "",
       "Kiro disconnected before completing the request. Check your CLI version and sign-in in Settings."},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    RecordingSink sink;
    auto turn = run_turn(env, c.steps, input(c.model), sink);
    ASSERT_FALSE(turn.status.ok()) << c.name;
    EXPECT_EQ(turn.status.error(), c.error) << c.name;
    if (std::string(c.name) == "model not advertised") {
      EXPECT_EQ(turn.received.find("session/prompt"), std::string::npos);
    }
    // Text streamed before the child exits stays in the sink; the failure does not take it back.
    if (std::string(c.name) == "exit mid-prompt") {
      ASSERT_EQ(sink.items.size(), 1u);
      EXPECT_EQ(sink.items[0].text, "partial");
    }
  }
}

TEST(KiroTurn, ReplyAndToolCallLimits) {
  FakeEnv env;
  RecordingSink sink;
  json steps = opening();
  steps.push_back(await("session/prompt"));
  // Multi-byte characters: the cap counts characters, not bytes.
  std::string e_acute = "\xC3\xA9";
  // These 23990 characters take 47980 bytes. Ten of the next 20 letters still fit (23990 + 10 =
  // 24000), and the chunk after them adds no item.
  std::string big;
  for (int i = 0; i < 23990; ++i) big += e_acute;
  steps.push_back(chunk(big));
  steps.push_back(chunk(std::string(20, 'z')));
  steps.push_back(chunk("dropped"));
  // Ids run from c0 to c256, one more than are kept. Without a title and status the rows show the
  // defaults `Kiro tool` and `pending`.
  for (int i = 0; i < 257; ++i)
    steps.push_back(update({{"sessionUpdate", "tool_call"},
                            {"toolCallId", "c" + std::to_string(i)},
                            {"content", std::string(9000, 'o')}}));
  steps.push_back(respond(3, {{"stopReason", "max_turn_requests"}}));
  auto turn = run_turn(env, steps, input(), sink);
  ASSERT_TRUE(turn.status.ok()) << turn.status.error();
  // Two items come from the reply and 256 from tools; the call beyond the cap is ignored without
  // failing the turn.
  ASSERT_EQ(sink.items.size(), 2u + 256u);
  EXPECT_EQ(sink.items[1].text, big + std::string(10, 'z'));
  EXPECT_EQ(sink.items.back().key, "tool-c255");
  const std::string& row = sink.items[2].text;
  // The heading takes 26 characters and the opening quote is the 27th. With 9000 letters and two
  // quotes the row would be 9028 long, so the cut to 8000 also removes the closing quote.
  EXPECT_EQ(row.substr(0, 27), "Kiro tool\nStatus: pending\n\"");
  EXPECT_EQ(row.size(), 8000u);
}

// The sink's error must come back word for word, although the script has a normal end_turn ready.
TEST(KiroTurn, FailedStoreEndsTheTurnWithItsText) {
  FakeEnv env;
  RecordingSink sink;
  sink.fail_at = 1;
  json steps = opening();
  steps.push_back(await("session/prompt"));
  steps.push_back(chunk("a"));
  steps.push_back(respond(3, {{"stopReason", "end_turn"}}));
  auto turn = run_turn(env, steps, input(), sink);
  ASSERT_FALSE(turn.status.ok());
  EXPECT_EQ(turn.status.error(), "Cannot save workspace: disk full");
}

TEST(KiroTurn, HelperLookups) {
  // The plain number and the numeric id have to be skipped without an error. The last entry has
  // the id `model` but no category, which separates the lookups: by category gives index 2, by id
  // index 3.
  json options = json::array({1, {{"id", 5}}, {{"category", "model"}, {"id", "m"}}, {{"id", "model"}}});
  EXPECT_EQ(*find_model_config_option(options), options[2]);
  EXPECT_EQ(find_model_config_option(json::array({{{"id", "x"}}})), nullptr);
  EXPECT_EQ(*find_entry_by_id(options, "model"), options[3]);
  // Names are compared without a server prefix, so the `@tarvix/` form from the agent profiles is
  // refused.
  EXPECT_TRUE(leader_may_use_tool("update_task"));
  EXPECT_FALSE(leader_may_use_tool("complete_task"));
  EXPECT_FALSE(leader_may_use_tool("@tarvix/get_board"));
}

}  // namespace
}  // namespace movane::kiro
