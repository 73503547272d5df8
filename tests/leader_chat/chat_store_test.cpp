// Writes to a project's chat: appends, streamed upserts and their throttle.
#include "leader_chat/chat_store.h"

#include <gtest/gtest.h>

#include "chat_env.h"
#include "store/budget.h"

namespace movane::leader_chat {
namespace {

using test::chat_of;
// Passed as the secret of each stream target below; stored text must show [redacted] in its place.
const std::string kToken = "fedcba9876543210fedcba9876543210";

TEST(AppendChatMessage, TextRules) {
  const std::string p = "append-rules";
  EXPECT_TRUE(append_chat_message(p, "Codex", "user", " \n\t ").ok());
  EXPECT_TRUE(chat_of(p).empty()) << "blank text is not stored";
  // Six appends from here leave five rows. The second "same" directly follows an equal assistant
  // text and is dropped; the one after the tool row is stored again, and equal errors in a row are
  // both kept.
  ASSERT_TRUE(append_chat_message(p, "Codex", "assistant", "\n\nsame").ok());
  ASSERT_TRUE(append_chat_message(p, "Codex", "assistant", "\n\nsame").ok());
  ASSERT_TRUE(append_chat_message(p, "Codex", "tool", "t").ok());
  ASSERT_TRUE(append_chat_message(p, "Codex", "assistant", "\n\nsame").ok());
  ASSERT_TRUE(append_chat_message(p, "Codex", "error", "e").ok());
  ASSERT_TRUE(append_chat_message(p, "Codex", "error", "e").ok());
  auto chat = chat_of(p);
  std::vector<std::string> roles;
  for (auto& m : chat) roles.push_back(m.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"assistant", "tool", "assistant", "error", "error"}));
  EXPECT_EQ(chat[0].text, "\n\nsame") << "kept untrimmed";
  EXPECT_EQ(chat[0].id.size(), 36u);

  std::string wide;
  // Each of these characters takes two bytes: 24001 of them are 48002 bytes, and a cut at 24000
  // characters leaves 48000.
  for (int i = 0; i < 24001; ++i) wide += "\xc3\xa9";
  ASSERT_TRUE(append_chat_message(p, "Codex", "user", wide).ok());
  EXPECT_EQ(chat_of(p).back().text.size(), 48000u) << "cut at 24000 characters, not bytes";
}

TEST(AppendChatMessage, KeepsTheNewest200) {
  const std::string p = "append-limit";
  // The texts run from 0 to 200, which is one over the limit, so just the oldest, "0", has to go.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(append_chat_message(p, "Codex", "user", std::to_string(i)).ok());
  auto chat = chat_of(p);
  ASSERT_EQ(chat.size(), 200u);
  EXPECT_EQ(chat.front().text, "1");
  EXPECT_EQ(chat.back().text, "200");
}

// 200 messages of 24,000 characters written as \u0001 would take 29 MB of workspace.json.
TEST(AppendChatMessage, KeepsTheNewestWithinItsBudget) {
  const std::string p = "append-budget";
  // This control character takes six bytes as a JSON escape, so one text saves as about 143,940
  // bytes. The 23990 characters leave room for the number in front without reaching the 24000
  // limit.
  const std::string escaped(23990, '\x01');
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(append_chat_message(p, "Codex", "user", std::to_string(i) + escaped).ok());
  ChatStreamTarget target{"turn", kToken, p};
  ASSERT_TRUE(upsert_chat_message(target, {"reply", "short", "assistant"}).ok());
  // The reply grows in place from a few bytes to a full message, so a streamed replacement must
  // make room in the budget just as an append does.
  ASSERT_TRUE(upsert_chat_message(target, {"reply", escaped, "assistant"}).ok());
  auto chat = chat_of(p);
  std::size_t saved = 0;
  for (const auto& m : chat) saved += store::saved_size(m);
  EXPECT_LE(saved, store::kChatBudgetBytes);
  // The slack of 150000 bytes is a little more than one message, so dropping one message too many
  // would fail here.
  EXPECT_GT(saved, store::kChatBudgetBytes - 150000) << "no more is dropped than needed";
  EXPECT_EQ(chat.back().id, "turn-reply");
  EXPECT_TRUE(chat.back().text == escaped);
  EXPECT_TRUE(chat[chat.size() - 2].text == "59" + escaped);
}

TEST(UpsertChatMessage, ReplacesTextOnlyAndRedacts) {
  const std::string p = "upsert";
  ChatStreamTarget target{"turn", kToken, p};
  ASSERT_TRUE(upsert_chat_message(target, {"reply", "a " + kToken + " b " + kToken, "assistant"}).ok());
  // The same id with another role: the text is replaced, while the row keeps the role it was
  // created with.
  ASSERT_TRUE(upsert_chat_message(target, {"reply", "longer", "tool"}).ok());
  auto chat = chat_of(p);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].id, "turn-reply");
  EXPECT_EQ(chat[0].role, "assistant");
  EXPECT_EQ(chat[0].provider, "Kiro");
  EXPECT_EQ(chat[0].text, "longer");
  // Two tokens with nothing between them must each be replaced.
  ASSERT_TRUE(upsert_chat_message(target, {"tool-1", "x " + kToken + kToken, "tool"}).ok());
  EXPECT_EQ(chat_of(p).back().text, "x [redacted][redacted]");
}

TEST(StreamAssistantMessage, ThrottleHoldsAndToolRowFlushesFirst) {
  const std::string p = "throttle";
  // The throttle reads this variable through the lambda, so its time moves just when the test adds
  // to it.
  auto now = Clock::time_point{} + std::chrono::hours(1);
  ChatStreamThrottle throttle({"t", kToken, p}, [&] { return now; });
  ASSERT_TRUE(stream_assistant_message(throttle, {"reply", "one", "assistant"}).ok());
  now += std::chrono::milliseconds(40);
  ASSERT_TRUE(stream_assistant_message(throttle, {"reply", "one two", "assistant"}).ok());
  EXPECT_EQ(chat_of(p).back().text, "one") << "the second update is held";
  // A row with another id first writes the held reply, so "one two" is stored before the tool row
  // appears.
  ASSERT_TRUE(stream_assistant_message(throttle, {"tool-a", "row", "tool"}).ok());
  auto chat = chat_of(p);
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].text, "one two");
  EXPECT_EQ(chat[1].text, "row");

  // Ten milliseconds after that write the throttle holds again. Each new text takes the place of
  // the held one, so the flush writes "3 4 5" in one go and leaves nothing held.
  now += std::chrono::milliseconds(10);
  for (const char* text : {"3", "3 4", "3 4 5"})
    ASSERT_TRUE(stream_assistant_message(throttle, {"reply", text, "assistant"}).ok());
  EXPECT_EQ(chat_of(p)[0].text, "one two");
  ASSERT_TRUE(flush_held_update(throttle).ok());
  EXPECT_EQ(chat_of(p)[0].text, "3 4 5");
  EXPECT_FALSE(throttle.held);
}

}  // namespace
}  // namespace movane::leader_chat
