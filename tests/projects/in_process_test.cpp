// Rules that need a board state start-up never leaves (live agents), or threads racing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "leader_chat/chat_commands.h"
#include "memory/notes.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/store_env.h"
#include "updates/update_state.h"

namespace movane {
namespace {

// Registered by a static initialiser, so it is in place before any test runs. GoogleTest takes
// ownership of the pointer.
auto* const env = ::testing::AddGlobalTestEnvironment(new testing::StoreEnvironment);

// Writes a project, one agent and one chat message in a single store update. Nothing is cleared
// between calls, so each caller passes an id of its own. The ASSERT leaves only this helper when
// it fails, and the calling test goes on.
void seed_project_with_agent(const std::string& id, const std::string& role, const std::string& status) {
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                db.projects.push_back({id, id, "/" + id});
                store::Agent a;
                a.id = "agent-" + id;
                a.provider = "Codex";
                a.role = role;
                a.status = status;
                a.cwd = "/" + id;
                store::board_entry_or_default(db.boards, id).agents.push_back(a);
                db.leader_chats[id].push_back({"m", "user", "hi", "Codex"});
                return {};
              }).ok());
}

// No process stands behind these agents, so the recorded status alone has to decide. For example,
// "rm-starting" is refused although nothing was ever started for it, while "rm-exited" goes.
TEST(ProjectRemove, OnlyTheBoardDecides) {
  struct Case {
    const char* status;
    bool removed;
  } cases[] = {{"starting", false}, {"running", false}, {"exited", true}, {"interrupted", true}};
  for (const auto& c : cases) {
    std::string id = std::string("rm-") + c.status;
    seed_project_with_agent(id, "worker", c.status);
    auto s = projects::project_remove(id);
    if (c.removed)
      EXPECT_TRUE(s.ok()) << c.status << ": " << s.error();
    else
      EXPECT_EQ(s.error(), "Stop this project's agents before removing it from the sidebar.") << c.status;
  }
}

// Two things must hold together to refuse a reset: the role is leader and the status is a live
// one. The worker case breaks the first, the exited leader the second.
TEST(LeaderChatReset, RefusedWhileTerminalLeaderIsLive) {
  seed_project_with_agent("lc-live", "leader", "running");
  EXPECT_EQ(leader_chat::leader_chat_reset("lc-live").error(),
            "Stop the terminal leader before resetting its conversation.");
  seed_project_with_agent("lc-worker", "worker", "running");
  EXPECT_TRUE(leader_chat::leader_chat_reset("lc-worker").ok()) << "only leaders block a reset";
  seed_project_with_agent("lc-done", "leader", "exited");
  EXPECT_TRUE(leader_chat::leader_chat_reset("lc-done").ok());
  // The lambda returns by value, so the checks below work on a copy. A reset removes the project's
  // whole entry, not only its messages, which is why the key itself is counted.
  auto chats = store::read_store([](const store::Database& db) { return db.leader_chats; });
  EXPECT_TRUE(chats.count("lc-live"));
  EXPECT_FALSE(chats.count("lc-done"));
}

TEST(Memory, FilterLowerCasesKeyAndContentWithFullMapping) {
  std::vector<store::Note> notes = {
      {"Build", "Run MAKE first", 1, "you"},
      {"ÇA", "x", 2, "you"},
      {"İstanbul", "y", 3, "leader"},
      {"other", "nothing", 4, "you"},
  };
  auto keys = [](const std::vector<store::Note>& ns) {
    std::vector<std::string> out;
    for (auto& n : ns) out.push_back(n.key);
    return out;
  };
  // Only the content of "Build" holds the word, and in capitals, so this match needs the content
  // to be searched and lower-cased.
  EXPECT_EQ(keys(memory::filter_notes(notes, "make")), std::vector<std::string>{"Build"});
  EXPECT_EQ(keys(memory::filter_notes(notes, "ça")), std::vector<std::string>{"ÇA"});
  // The capital dotted İ lower-cases to two code points, a plain i and a combining dot (bytes CC
  // 87). A mapping of one character to one character would not find this note.
  EXPECT_EQ(keys(memory::filter_notes(notes, "i\xCC\x87stanbul")), std::vector<std::string>{"İstanbul"});
  EXPECT_EQ(keys(memory::filter_notes(notes, "MAKE")), std::vector<std::string>{}) << "the query is not lower-cased";
  EXPECT_EQ(memory::filter_notes(notes, "").size(), 4u);
  // Pins the serialised text as well as the values: the keys come out in alphabetical order.
  EXPECT_EQ(memory::note_to_value(notes[0]).dump(),
            R"({"author":"you","content":"Run MAKE first","key":"Build","updatedAt":1})");
}

// The guard stands for a start step under way. While it is held, prepare_install blocks; once it
// is released, the installation goes through, runs the stop callback and makes new guards fail
// until it is cancelled.
TEST(UpdateGuard, RefusesWhileInstallingAndInstallWaitsForStartSteps) {
  std::atomic<int> stops{0};
  updates::set_install_stops([&] { ++stops; });
  std::atomic<bool> prepared{false};
  // Declared outside the block so that it can be joined after the guard is gone. Joining while the
  // guard is held would deadlock.
  std::thread installer;
  {
    auto guard = updates::update_guard();
    ASSERT_TRUE(guard.ok());
    installer = std::thread([&] {
      EXPECT_TRUE(updates::prepare_install().ok());
      prepared = true;
    });
    // Gives the installer time to get past the guard if it wrongly could. A slow thread can only
    // hide such a mistake, not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(prepared) << "an installation waits for the start step under way";
  }
  // After the join, prepare_install has returned, so the counter and the refusal below are
  // settled.
  installer.join();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(updates::update_guard().error(),
            "Movane is installing an update. Wait for it to restart before starting agents or terminals.");
  updates::cancel_install();
  EXPECT_TRUE(updates::update_guard().ok());
}

// One bad endpoint spoils the whole list, the scheme must be lower-case, and an empty list, an
// empty key or a null config counts as not configured.
TEST(UpdatesInfo, ConfiguredOnlyWithKeyAndHttpsEndpoints) {
  struct Case {
    const char* config;
    bool configured;
  } cases[] = {
      {R"({"pubkey":"k","endpoints":["https://a/latest.json"]})", true},
      {R"({"pubkey":"k","endpoints":["https://a","http://b"]})", false},
      {R"({"pubkey":"k","endpoints":["HTTPS://a"]})", false},
      {R"({"pubkey":"k","endpoints":[]})", false},
      {R"({"pubkey":"","endpoints":["https://a"]})", false},
      {R"({"endpoints":["https://a"]})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto info = updates::updates_info("0.1.1", "id", nlohmann::json::parse(c.config));
    // Compared as text, so the order of the keys matters: current, identifier, configured.
    EXPECT_EQ(info, std::string(R"({"current":"0.1.1","identifier":"id","configured":)") +
                        (c.configured ? "true" : "false") + "}")
        << c.config;
  }
}

}  // namespace
}  // namespace movane
