// Pure rules of the leader chat: redaction, event parsing, command lines, prompt budgets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/role_tools.h"
#include "leader_chat/output_parser.h"
#include "leader_chat/prompt.h"
#include "leader_chat/redact.h"
#include "leader_chat/turn_args.h"
#include "memory/notes.h"
#include "team/agent_command.h"

namespace movane::leader_chat {
namespace {

using nlohmann::json;
// The value is 32 characters long and begins with 0123456789, so the tests below can tell a
// leading fragment of it from other text.
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(Redact, EveryOccurrenceAndNothingElse) {
  EXPECT_EQ(redact_secret("a" + kToken + "b" + kToken, kToken), "a[redacted]b[redacted]");
  EXPECT_EQ(redact_secret("plain text", kToken), "plain text");
  // At the end of streamed text, "0123" could be the start of a token whose rest has yet to
  // arrive, so it is dropped. A "9" also occurs inside the token, but the token does not begin
  // with it, so the next check keeps it.
  EXPECT_EQ(drop_partial_secret("tail 0123", kToken), "tail ");
  EXPECT_EQ(drop_partial_secret("tail 9", kToken), "tail 9");
}

// One row of the event table: items holds the expected role and text pairs in output order, and an
// empty list means that the event yields nothing.
struct EventCase {
  const char* name;
  json event;
  std::vector<std::pair<std::string, std::string>> items;
};

TEST(TurnItems, EventTable) {
  std::string five_k(5000, 'o');
  // The rows also pin the fallbacks. A tool_use with neither name nor input becomes "Project tool"
  // with "null", and a failed result without errors still yields an error item whose text is
  // "null". Refused permissions add a second error after the first, while an empty
  // permission_denials array adds none.
  std::vector<EventCase> cases = {
      {"assistant text then tool use",
       json::parse(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},
                    {"type":"tool_use","name":"mcp__tarvix__get_board","input":{}},{"type":"tool_use"}]}})"),
       {{"assistant", "Hi"}, {"tool", "mcp__tarvix__get_board\n{}"}, {"tool", "Project tool\nnull"}}},
      {"result error string", json::parse(R"({"type":"result","result":"boom","is_error":true})"), {{"error", "boom"}}},
      {"result errors array",
       json::parse(R"({"type":"result","is_error":true,"errors":["x"],"permission_denials":[{"tool":"Bash"}]})"),
       {{"error", "[\"x\"]"},
        {"error",
         "Some tools need permission and were not executed. The leader can read project files and use the team "
         "tools in chat; workers handle code changes after your approval."}}},
      {"result without errors",
       json::parse(R"({"type":"result","is_error":true,"permission_denials":[]})"),
       {{"error", "null"}}},
      {"hooks warning keeps its spaces",
       json::parse(R"({"type":"error","message":"  failed to parse hooks config: x"})"),
       {{"warning", "  failed to parse hooks config: x"}}},
      {"error from nested object",
       json::parse(R"({"type":"error","error":{"message":"nested"}})"),
       {{"error", "nested"}}},
      {"turn failed without message",
       json::parse(R"({"type":"turn.failed"})"),
       {{"error", "The coding agent could not finish this turn."}}},
      {"codex message",
       json::parse(R"({"type":"item.completed","item":{"type":"agent_message","text":"Done"}})"),
       {{"assistant", "Done"}}},
      {"mcp call untitled, not failed",
       json::parse(R"({"type":"item.completed","item":{"type":"mcp_tool_call","status":"ok","error":null,
                    "result":{"isError":false}}})"),
       {{"tool",
         "tarvix \u00b7 Project tool\nStatus: Completed\n{\n  \"error\": null,\n  \"input\": null,\n  "
         "\"result\": {\n    \"isError\": false\n  }\n}"}}},
      {"mcp call with an error",
       json::parse(R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"s","tool":"t","error":"x"}})"),
       {{"tool", "s \u00b7 t\nStatus: Failed\n{\n  \"error\": \"x\",\n  \"input\": null,\n  \"result\": null\n}"}}},
      {"command output cut",
       json{{"type", "item.completed"}, {"item", {{"type", "command_execution"}, {"aggregated_output", five_k}}}},
       {{"tool", "Read project\n" + std::string(3000, 'o')}}},
      {"unknown type", json::parse(R"({"type":"thread.started"})"), {}},
      {"not an object", json::array({1}), {}},
  };
  for (const auto& c : cases) {
    auto items = turn_items_from_event(c.event, kToken);
    std::vector<std::pair<std::string, std::string>> got;
    // The items are reduced to plain pairs so that one comparison covers role, text, count and
    // order.
    for (auto& i : items) got.emplace_back(i.role, i.text);
    EXPECT_EQ(got, c.items) << c.name;
  }
}

TEST(TurnItems, TokenRedactedBeforeTheCut) {
  // The token straddles the 3000-character cut: no piece of it may remain.
  std::string output = std::string(2990, 'o') + kToken;
  // The output is 2990 + 32 = 3022 characters. Cutting first would leave the token's first ten
  // characters, 0123456789, which no longer match the full token. Redacting first gives 2990 + 10
  // = 3000, so the whole "[redacted]" marker just fits.
  json event = {{"type", "item.completed"}, {"item", {{"type", "command_execution"}, {"aggregated_output", output}}}};
  auto items = turn_items_from_event(event, kToken);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text.find("0123456789"), std::string::npos);
  EXPECT_NE(items[0].text.find("[redacted]"), std::string::npos);
}

TEST(TurnArgs, PerProvider) {
  // Each provider below starts from a copy of this base and changes the fields it needs, so the
  // three argument lists differ by provider, leading words, model and yolo alone.
  TurnArgsInput base{"Codex", {"/lib/codex.js"}, "/d/agents/a/mcp.json", "http://127.0.0.1:1/mcp/a", "/p", "", false};
  auto kiro = base;
  kiro.provider = "Kiro";
  kiro.model = "m";
  kiro.yolo = true;
  // The model and the yolo flag are set on purpose: neither may change the Kiro arguments, which
  // are the leading script followed by two fixed words.
  EXPECT_EQ(leader_turn_args(kiro), (std::vector<std::string>{"/lib/codex.js", "acp", "--agent-engine=v3"}));

  auto codex = base;
  codex.model = "gpt-x";
  codex.yolo = true;
  auto c = leader_turn_args(codex);
  // The last seven arguments are compared as a block because their order matters: the options come
  // first and the lone "-" closes the list.
  std::vector<std::string> tail(c.end() - 7, c.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--cd", "/p", "--model", "gpt-x", "-c", "approval_policy=\"never\"", "-"}));
  EXPECT_EQ(c[1], "--no-daemon");
  EXPECT_EQ(c[3], "-c");
  // The whole server entry is one argument following "-c". It carries the name of the environment
  // variable that holds the bearer token, not the token itself. The tool names are written as a
  // JSON array, taken from the same leader role list the expectation uses.
  EXPECT_EQ(c[4], "mcp_servers.tarvix={url=\"http://127.0.0.1:1/mcp/a\",bearer_token_env_var=\"" +
                      std::string(team::kCodexTokenEnv) +
                      "\","
                      "required=true,default_tools_approval_mode=\"approve\",enabled_tools=" +
                      json(models::role_tool_names("leader")).dump() + "}");

  auto claude = base;
  claude.provider = "Claude Code";
  // With no leading words, the indexes below count from the provider's own first argument.
  claude.leading = {};
  claude.model = "opus";
  claude.yolo = true;
  auto a = leader_turn_args(claude);
  // Index 8 holds the permission mode: "bypassPermissions" with yolo here, and "default" without
  // it further down.
  EXPECT_EQ(a[8], "bypassPermissions");
  std::vector<std::string> end(a.end() - 5, a.end());
  EXPECT_EQ(end, (std::vector<std::string>{"--model", "opus", "--dangerously-skip-permissions", "--settings",
                                           R"({"skipDangerousModePermissionPrompt":true})"}));

  // Without a model and without yolo, the five trailing arguments checked above disappear, which
  // leaves the allowed tools as the last of 13.
  claude.model = "";
  claude.yolo = false;
  auto plain = leader_turn_args(claude);
  EXPECT_EQ(plain.size(), 13u);
  EXPECT_EQ(plain[8], "default");
  EXPECT_EQ(plain.back(), claude_allowed_tools());
  // The tool list has to stay a single argument, so its names may not be separated by spaces.
  EXPECT_EQ(plain.back().find(' '), std::string::npos);
  EXPECT_TRUE(plain.back().starts_with("mcp__tarvix__"));
}

TEST(Prompt, HistoryKeepsTheNewestWithinBudget) {
  std::vector<store::Message> messages;
  // Each text is 999 letters plus one digit, exactly 1000 characters. Even indexes are user
  // messages and odd ones assistant messages.
  for (int i = 0; i < 71; ++i)
    messages.push_back({"id", i % 2 ? "assistant" : "user", std::string(999, 'a') + std::to_string(i % 10), "Codex"});
  // This is the newest message and larger than the whole budget, yet it must neither appear nor
  // use up any room, since tool output is left out of the history.
  messages.push_back({"id", "tool", std::string(70000, 't'), "Codex"});
  std::string history = conversation_history(messages);
  EXPECT_EQ(history.find("tool:"), std::string::npos);
  std::size_t entries = 1;
  // Entries are joined by a blank line and the texts hold no newlines, so the number of separators
  // plus one is the number of entries.
  for (std::size_t at = 0; (at = history.find("\n\n", at)) != std::string::npos; at += 2) ++entries;
  EXPECT_EQ(entries, 64u);
  // 64 entries of 1000 characters make 64000, with the role prefixes not counted. Of indexes 0 to
  // 70 that keeps 7 to 70, and 7 is odd, hence an assistant message.
  EXPECT_TRUE(history.starts_with("assistant: ")) << "message 7 is the oldest kept";

  // One character over 64000. Older messages would still fit, but skipping the newest reply would
  // leave a gap in the conversation, so the walk stops there.
  messages.push_back({"id", "assistant", std::string(64001, 'x'), "Codex"});
  EXPECT_EQ(conversation_history(messages), "") << "a reply that does not fit ends the history";
}

TEST(Prompt, MemoryBudgetSkipsWhatDoesNotFit) {
  // Builds a note whose serialized form is exactly json_size bytes. The note is measured with
  // empty content first, then padded with letters that need no JSON escaping, so each adds one
  // byte.
  auto note = [](const std::string& key, std::uint64_t at, std::size_t json_size) {
    store::Note n{key, "", at, "you"};
    n.content = std::string(json_size - memory::write_note_json(n).size(), 'c');
    return n;
  };
  // Taken in the order a, b, c, the first note uses 10000 bytes, b would bring the sum to 19000
  // and is passed over, and c still fits at 15000. Unlike the chat history, one note that is too
  // large does not end the selection.
  std::vector<store::Note> notes = {note("c", 1, 5000), note("a", 3, 10000), note("b", 2, 9000)};
  std::string section = memory_section(notes);
  // The section wraps the JSON in prose. The object sits on a single line, because newlines inside
  // JSON strings are escaped, so it runs from the first brace to the next line break.
  auto start = section.find('{');
  auto value = json::parse(section.substr(start, section.find('\n', start) - start));
  ASSERT_EQ(value["notes"].size(), 2u);
  EXPECT_EQ(value["notes"][0]["key"], "a");
  EXPECT_EQ(value["notes"][1]["key"], "c");
  // The total counts the skipped note too, so the reader can see that two of three are shown.
  EXPECT_EQ(value["total"], 3);
  EXPECT_EQ(value["truncated"], true);
}

TEST(Prompt, KeyFileRanksAndFileMap) {
  std::vector<std::string> paths = {"README.md",        "docs/README.md", "package.json",        "src/main.rs",
                                    "web/package.json", "APP.JS",         "src-tauri/src/lib.rs"};
  auto pairs = collect_key_files(paths);
  sort_key_files(pairs);
  // Lower ranks sort first, and a nested copy ranks behind its root counterpart: README.md is 0
  // but docs/README.md is 11, and package.json is 1 but web/package.json is 16. APP.JS is not
  // collected.
  std::vector<std::pair<int, std::string>> expected = {{0, "README.md"},       {1, "package.json"},
                                                       {3, "src/main.rs"},     {4, "src-tauri/src/lib.rs"},
                                                       {11, "docs/README.md"}, {16, "web/package.json"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(rank_key_file("Readme.MD"), 0);

  std::vector<std::string> files;
  for (int i = 0; i < 25; ++i) files.push_back("f" + std::to_string(i));
  // A dot at the start of any path segment hides the file, whether that segment is the first
  // directory, a middle one or the file name. All five are dropped and the 25 plain files remain.
  for (const char* hidden : {".github/ci.yml", "web/.env", ".x", "a/.b/c", ".env"}) files.push_back(hidden);
  EXPECT_EQ(filter_file_map(files, 100).size(), 25u);
}

}  // namespace
}  // namespace movane::leader_chat
