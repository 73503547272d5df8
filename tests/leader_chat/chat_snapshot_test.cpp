// The page's poll of the conversation: a revision that moves only when the messages do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat_env.h"
#include "leader_chat/chat_commands.h"
#include "leader_chat/chat_store.h"

namespace movane::leader_chat {
namespace {

using nlohmann::json;

json poll(const std::string& project_id, const std::string& since) {
  auto answer = leader_chat_snapshot(project_id, since);
  EXPECT_TRUE(answer.ok()) << answer.error();
  return json::parse(answer.ok() ? *answer : "{}");
}

TEST(ChatSnapshotSince, LeavesOutUnchangedItemsAndFollowsEveryChange) {
  const std::string p = "snapshot-since";
  test::seed_project(p, "/tmp/snapshot-since", "Codex");
  ASSERT_TRUE(append_chat_message(p, "Codex", "user", "hello").ok());

  json first = poll(p, "");
  ASSERT_TRUE(first.contains("items"));
  EXPECT_EQ(first["items"].size(), 1u);
  EXPECT_EQ(first["busy"], false);
  const std::string revision = first["revision"];
  EXPECT_EQ(poll(p, revision).dump(), json({{"busy", false}, {"revision", revision}}).dump());

  // A change elsewhere in the store keeps the revision.
  test::seed_project(p + "-other", "/tmp/snapshot-other", "Codex");
  EXPECT_EQ(poll(p, revision)["revision"], revision);
  EXPECT_FALSE(poll(p, revision).contains("items"));

  // A streamed update replaces a text in place: same count, new revision and items.
  ChatStreamTarget target{"turn", "fedcba9876543210fedcba9876543210", p};
  ASSERT_TRUE(upsert_chat_message(target, {"reply", "part", "assistant"}).ok());
  json streamed = poll(p, revision);
  ASSERT_NE(streamed["revision"], revision);
  ASSERT_TRUE(upsert_chat_message(target, {"reply", "partial answer", "assistant"}).ok());
  json grown = poll(p, streamed["revision"]);
  ASSERT_NE(grown["revision"], streamed["revision"]);
  ASSERT_EQ(grown["items"].size(), 2u);
  EXPECT_EQ(grown["items"][1]["text"], "partial answer");

  // A page that lost its revision (or another project's) gets the whole conversation.
  EXPECT_EQ(poll(p, "no such revision")["items"].size(), 2u);
  EXPECT_EQ(leader_chat_snapshot("no-such-project", "").error(), "Project not found. Open its folder again.");

  ASSERT_TRUE(leader_chat_reset(p).ok());
  json reset = poll(p, grown["revision"]);
  EXPECT_NE(reset["revision"], grown["revision"]);
  EXPECT_EQ(reset["items"], json::array());
  // Without `since` the answer is the plain snapshot.
  EXPECT_EQ(*leader_chat_snapshot(p), R"({"items":[],"busy":false})");
}

}  // namespace
}  // namespace movane::leader_chat
