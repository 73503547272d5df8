#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

#include "store/budget.h"
#include "support/temp_dir.h"

namespace movane::store {
namespace {

using movane::testing::read_file;
using movane::testing::TempDir;
using movane::testing::write_file;

// The store is process-wide and published once; every test here shares one data folder.
class StoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(publish_data_dir(dir.path()).ok());
    ASSERT_TRUE(publish_project_store(Database{}).ok());
  }
  TempDir dir;
};
auto* const env = static_cast<StoreEnvironment*>(::testing::AddGlobalTestEnvironment(new StoreEnvironment));

Status add_project(const std::string& id) {
  return update_store([&](Database& db) -> Status {
    db.projects.push_back({id, id, "/" + id});
    return {};
  });
}

TEST(Store, PublishingTwiceIsRefused) {
  EXPECT_EQ(publish_data_dir("/elsewhere").error(), "Project store already initialized");
  EXPECT_EQ(publish_project_store(Database{}).error(), "Project store already initialized");
}

TEST(Store, FailedSaveLeavesStateAndFileUnchanged) {
  ASSERT_TRUE(add_project("before").ok());
  std::string file_before = read_file(data_dir() / "workspace.json");
  auto pending = data_dir() / "workspace.pending.json";
  std::filesystem::create_directory(pending);  // the pending image cannot be written
  auto s = add_project("after");
  std::filesystem::remove(pending);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot save workspace: Is a directory (os error 21)");
  EXPECT_EQ(read_file(data_dir() / "workspace.json"), file_before);
  bool has_after = read_store([](const Database& db) {
    for (const auto& p : db.projects)
      if (p.id == "after") return true;
    return false;
  });
  EXPECT_FALSE(has_after);
}

TEST(Store, FailedChangeSavesNothing) {
  ASSERT_TRUE(add_project("x1").ok());
  std::string file_before = read_file(data_dir() / "workspace.json");
  auto r = update_store([](Database& db) -> Result<int> {
    db.projects.clear();
    return fail("nope");
  });
  EXPECT_EQ(r.error(), "nope");
  EXPECT_EQ(read_file(data_dir() / "workspace.json"), file_before);
  EXPECT_FALSE(read_store([](const Database& db) { return db.projects.empty(); }));
}

Database stored() {
  return read_store([](const Database& db) { return db; });
}

// The watcher hears of each change put in place, after the store's lock is released (a change
// it starts itself would wait for that lock for ever), and of nothing a failed change or a read
// left alone.
std::atomic<int> changes_heard{0};
std::atomic<std::uint64_t> generation_heard{0};
void hear_change() {
  generation_heard = read_store([](const Database&) { return store_generation(); });
  ++changes_heard;
  (void)update_store([](Database&) -> Status { return fail("takes the lock, changes nothing"); });
}

TEST(Store, TheChangeWatcherHearsEachChangePutInPlace) {
  watch_changes_put_in_place(&hear_change);
  changes_heard = 0;
  ASSERT_TRUE(add_project("heard").ok());
  EXPECT_EQ(changes_heard, 1);
  EXPECT_EQ(generation_heard, read_store([](const Database&) { return store_generation(); }));
  (void)update_store([](Database&) -> Status { return fail("nope"); });
  (void)read_store([](const Database& db) { return db.projects.size(); });
  EXPECT_EQ(changes_heard, 1);
  watch_changes_put_in_place(nullptr);
  ASSERT_TRUE(add_project("unheard").ok());
  EXPECT_EQ(changes_heard, 1);
}

// The real bound: a change whose image start-up could not read is refused, the state and the file
// stay, and the next start reads the last image saved.
TEST(Store, ASaveOverTheBoundIsRefusedAndTheNextStartReadsTheLastImage) {
  ASSERT_TRUE(add_project("bound").ok());
  const Database before = stored();
  const std::string file_before = read_file(data_dir() / "workspace.json");
  auto s = update_store([&](Database& db) -> Status {
    db.memories["bound"] = {{"k", std::string(kMaxWorkspaceBytes, 'x'), 0, "leader"}};
    return {};
  });
  EXPECT_EQ(s.error(),
            "Cannot save workspace: it would be larger than 64 MiB, which the next start could not read. Nothing was "
            "changed.");
  EXPECT_TRUE(stored() == before);
  EXPECT_EQ(read_file(data_dir() / "workspace.json"), file_before);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "workspace.pending.json"));
  auto restarted = load_database(data_dir());
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(*restarted == before);
}

TEST(Store, ConcurrentChangesAreAllKept) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(add_project("c" + std::to_string(t) + "-" + std::to_string(i)).ok());
    });
  for (auto& th : threads) th.join();
  auto loaded = load_database(data_dir());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  int count = 0;
  for (const auto& p : loaded->projects) count += p.id[0] == 'c';
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(*loaded, read_store([](const Database& db) { return db; }));
}

// What a reader sees: whether the held change is in, and the generation it reads beside it.
std::pair<std::uint64_t, bool> seen_with(const std::string& project_id) {
  return read_store([&](const Database& db) { return std::pair(store_generation(), has_project(db, project_id)); });
}

// A change held open, as a save with slow fsyncs holds it: readers get the state from before it,
// with its generation, at once; once update_store has returned every read sees the change.
TEST(Store, ReadersSeeTheLastStateWhileAChangeIsUnderWay) {
  ASSERT_TRUE(add_project("steady").ok());
  const auto before = seen_with("held");
  ASSERT_FALSE(before.second);
  std::promise<void> entered, release;
  std::thread writer([&, released = release.get_future()] {
    auto s = update_store([&](Database& db) -> Status {
      db.projects.push_back({"held", "held", "/held"});
      entered.set_value();
      released.wait();
      return {};
    });
    EXPECT_TRUE(s.ok()) << s.error();
  });
  entered.get_future().wait();
  auto reader = std::async(std::launch::async, [] { return seen_with("held"); });
  const bool answered = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the reader waited for the change";
  EXPECT_EQ(reader.get(), before);
  EXPECT_EQ(seen_with("held"), std::pair(before.first + 1, true));
}

// A read that outlasts a change: the change lands meanwhile, and the read's generation stays the
// one of the Database it was handed, so what it builds is never kept as the newer state.
TEST(Store, AReadOutlastingAChangeKeepsItsOwnGeneration) {
  ASSERT_TRUE(add_project("long-read").ok());
  std::promise<void> reading, changed;
  auto reader = std::async(std::launch::async, [&, landed = changed.get_future()] {
    return read_store([&](const Database& db) {
      const std::uint64_t first = store_generation();
      reading.set_value();
      landed.wait();
      return std::tuple(first, store_generation(), has_project(db, "landed"));
    });
  });
  reading.get_future().wait();
  auto writer = std::async(std::launch::async, [] { return add_project("landed").ok(); });
  const bool landed = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  changed.set_value();
  ASSERT_TRUE(landed) << "the change waited for a reader";
  EXPECT_TRUE(writer.get());
  const auto [first, after, has_landed] = reader.get();
  EXPECT_EQ(after, first);
  EXPECT_FALSE(has_landed);
  EXPECT_EQ(seen_with("landed"), std::pair(first + 1, true));
}

// A real save of a large image: while its pending file is being written and synced, a read
// answers with the state from before it. One save at a time, so the pending file seen after the
// read is still this save's; a busy machine may finish a save first, hence a few tries.
TEST(Store, AReadDuringASlowSaveAnswersBeforeTheSaveEnds) {
  const auto pending = data_dir() / "workspace.pending.json";
  ASSERT_TRUE(update_store([](Database& db) -> Status {
                auto& chat = db.leader_chats["large"];
                for (int i = 0; i < 1000; ++i)
                  chat.push_back({std::to_string(i), "assistant", std::string(24000, 'w'), "claude"});
                return {};
              }).ok());
  bool read_during_save = false;
  for (int attempt = 0; attempt < 5 && !read_during_save; ++attempt) {
    const std::string id = "slow" + std::to_string(attempt);
    std::atomic<bool> saved = false;
    std::thread writer([&] {
      EXPECT_TRUE(add_project(id).ok());
      saved = true;
    });
    while (!saved && !std::filesystem::exists(pending)) std::this_thread::yield();
    if (!saved) {
      const bool has_new = seen_with(id).second;
      read_during_save = std::filesystem::exists(pending) && !saved;
      EXPECT_FALSE(has_new && read_during_save);
    }
    writer.join();
    EXPECT_TRUE(seen_with(id).second);
  }
  EXPECT_TRUE(read_during_save) << "no read answered while a save was being written";
  ASSERT_TRUE(update_store([](Database& db) -> Status {
                db.leader_chats.erase("large");
                return {};
              }).ok());
}

TEST(Load, MissingFileIsEmptyOtherFailuresAreRefused) {
  TempDir dir;
  auto empty = load_database(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Database{});

  std::filesystem::create_directory(dir / "workspace.json");
  auto as_dir = load_database(dir.path());
  EXPECT_EQ(as_dir.error(), "Is a directory (os error 21)");
  std::filesystem::remove(dir / "workspace.json");

  write_file(dir / "workspace.json", "{\"projects\": [");
  auto corrupt = load_database(dir.path());
  EXPECT_EQ(corrupt.error(), "Cannot read saved projects: EOF while parsing a list at line 1 column 14");
  EXPECT_EQ(read_file(dir / "workspace.json"), "{\"projects\": [");
}

// Near and past the bound (a smaller one, so that the table stays quick): what is saved is read
// back under the same bound, and a refused image leaves the last one in place. What an agent adds
// stops at three quarters, the user's own changes below the room kept for records, and a record
// may fill that; a change that leaves the file no larger always saves.
TEST(Save, ImagesUpToTheBoundAreSavedAndReadBack) {
  constexpr std::size_t kBound = 1 << 20;
  constexpr std::size_t kGrowth = growth_bound(kBound);
  constexpr std::size_t kAgentGrowth = agent_growth_bound(kBound);
  static_assert(kGrowth == kBound - 32 * 1024);
  static_assert(kAgentGrowth == kBound - 256 * 1024);
  TempDir dir;
  Database small;
  small.projects.push_back({"p", "p", "/p"});
  ASSERT_TRUE(save_database(dir.path(), small, kBound).ok());
  // A database whose image is `size` bytes, grown by one note of plain text.
  auto of_size = [&](std::size_t size) {
    Database db = small;
    db.memories["p"] = {{"k", "", 0, "you"}};
    db.memories["p"][0].content.assign(size - serialize_database(db).size(), 'x');
    return db;
  };
  const std::string too_large =
      "Cannot save workspace: it would be larger than 1 MiB, which the next start could not read. Nothing was changed.";
  const std::string full =
      "Cannot save workspace: it is full (992 KiB, the rest kept for recording agents' ends). Clear a board's "
      "activity, reset a leader chat or delete memory notes to make room. Nothing was changed.";
  const std::string full_for_agents =
      "Cannot save workspace: agents may fill it up to 768 KiB, the rest is kept for the user's own changes. Ask the "
      "user to make room. Nothing was changed.";
  struct Case {
    std::size_t size;
    SaveKind kind;
    std::string refusal;  // empty when saved
  } cases[] = {
      {kAgentGrowth - 1, SaveKind::agent, ""},
      {kAgentGrowth, SaveKind::agent, ""},
      {kAgentGrowth + 1, SaveKind::agent, full_for_agents},
      {kAgentGrowth + 1, SaveKind::change, ""},
      {kGrowth - 1, SaveKind::change, ""},
      {kGrowth, SaveKind::change, ""},
      {kGrowth + 1, SaveKind::change, full},
      {kGrowth + 1, SaveKind::record, ""},
      {kBound - 1, SaveKind::record, ""},
      {kBound, SaveKind::record, ""},
      {kBound - 10, SaveKind::change, ""},  // above the room's start, but smaller than the file
      {kBound - 10, SaveKind::change, ""},  // or of the same size
      {kBound - 9, SaveKind::change, full},
      {kBound - 20, SaveKind::agent, ""},  // an agent's change that shrinks the file
      {kBound - 19, SaveKind::agent, full_for_agents},
      {kBound + 1, SaveKind::record, too_large},
      {kBound + 1000, SaveKind::record, too_large},
      {kBound + 1, SaveKind::change, too_large},
  };
  Database last = small;
  for (const auto& c : cases) {
    const Database db = of_size(c.size);
    ASSERT_EQ(serialize_database(db).size(), c.size);
    const std::string file_before = read_file(dir / "workspace.json");
    auto s = save_database(dir.path(), db, kBound, c.kind);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.refusal) << c.size;
    if (!s.ok()) {
      EXPECT_EQ(read_file(dir / "workspace.json"), file_before);
      EXPECT_FALSE(std::filesystem::exists(dir / "workspace.pending.json"));
    } else {
      last = db;
    }
    auto loaded = load_database(dir.path(), kBound);
    ASSERT_TRUE(loaded.ok()) << c.size << ": " << loaded.error();
    EXPECT_TRUE(*loaded == last) << c.size;
  }
  write_file(dir / "workspace.json", read_file(dir / "workspace.json") + std::string(100, ' '));
  EXPECT_EQ(load_database(dir.path(), kBound).error(),
            "Cannot read saved projects: " + (dir / "workspace.json").string() + " is larger than 1 MiB");
}

TEST(Save, FailedRenameLeavesNoPendingFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "workspace.json" / "inside");  // the rename cannot replace it
  auto s = save_database(dir.path(), Database{});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Cannot save workspace: ", 0), 0u) << s.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "workspace.pending.json"));
}

// Someone put a link where the pending image goes: the save writes a file of its own and never
// through the link, to a file outside the data folder.
TEST(Save, PendingNameHeldByALinkIsNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*link)(const std::filesystem::path& target, const std::filesystem::path& at);
  } cases[] = {
      {"symbolic link", [](const auto& target, const auto& at) { std::filesystem::create_symlink(target, at); }},
      {"hard link", [](const auto& target, const auto& at) { std::filesystem::create_hard_link(target, at); }},
  };
  for (const auto& c : cases) {
    TempDir dir, outside;
    const auto victim = outside / "notes.txt";
    write_file(victim, "the user's own file");
    c.link(victim, dir / "workspace.pending.json");
    Database db;
    db.projects.push_back({"p", "p", "/p"});
    auto s = save_database(dir.path(), db);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    EXPECT_EQ(read_file(victim), "the user's own file") << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(dir / "workspace.json").type(), std::filesystem::file_type::regular)
        << c.name;
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "workspace.json"), 1u) << c.name;
    auto loaded = load_database(dir.path());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, db) << c.name;
  }
}

TEST(Load, LeftoverPendingFileIsIgnored) {
  TempDir dir;
  write_file(dir / "workspace.pending.json", "garbage");
  write_file(dir / "workspace.json", "{\"projects\":[]}");
  EXPECT_TRUE(load_database(dir.path()).ok());
}

TEST(Board, EventsKeepTheNewest200AndRaiseRevision) {
  Board b;
  for (int i = 0; i < 205; ++i) push_board_event(b, "line " + std::to_string(i));
  EXPECT_EQ(b.revision, 205u);
  ASSERT_EQ(b.events.size(), 200u);
  EXPECT_EQ(b.events.front(), "line 5");
  EXPECT_EQ(b.events.back(), "line 204");
}

// A board whose content is exactly `bytes` long, grown by one task's description.
Board board_of_size(std::size_t bytes) {
  Board b;
  b.tasks.push_back({"T-1", "t", "", "", {}, "todo", "", "", std::nullopt});
  b.tasks[0].description.assign(bytes - board_content_size(b), 'x');
  return b;
}

// Agents' tools stop at the board's budget; the user's own commands have the room above it.
TEST(Board, ChangesPastTheBudgetAreRefused) {
  const std::string full_for_agents =
      "This project's board is full: its tasks, requests and agents may take at most 4 MiB. Nothing was changed.";
  const std::string full_for_user =
      "This project's board is full: its tasks, requests and agents may take at most 8 MiB. Nothing was changed.";
  constexpr std::size_t kUserBudget = kBoardBudgetBytes + kUserBoardRoomBytes;
  constexpr auto agent = BoardWriter::agent, user = BoardWriter::user;
  struct Case {
    std::size_t before, after;
    BoardWriter by;
    bool allowed;
  } cases[] = {
      {1000, kBoardBudgetBytes, agent, true},                           // up to the budget
      {kBoardBudgetBytes, kBoardBudgetBytes + 1, agent, false},         // one byte past it
      {1000, kBoardBudgetBytes + 250000, agent, false},                 // one large task
      {kBoardBudgetBytes + 100, kBoardBudgetBytes + 100, agent, true},  // an over-full board that does not grow
      {kBoardBudgetBytes + 100, kBoardBudgetBytes + 10, agent, true},   // or shrinks
      {kBoardBudgetBytes, kBoardBudgetBytes + 1, user, true},           // the user's room above it
      {kBoardBudgetBytes + 100, kUserBudget, user, true},
      {kUserBudget, kUserBudget + 1, user, false},  // which ends too
      {kUserBudget + 100, kUserBudget + 100, user, true},
  };
  for (const auto& c : cases) {
    Board after = board_of_size(c.after);
    ASSERT_EQ(board_content_size(after), c.after);
    auto s = check_board_room(board_of_size(c.before), after, c.by);
    EXPECT_EQ(s.ok(), c.allowed) << c.before << " -> " << c.after;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), c.by == agent ? full_for_agents : full_for_user);
    }
  }
}

// The budgets count what workspace.json holds: a board of many short entries (a dependency list
// repeated 100,000 times) takes three times its compact size once indented, and the measure must
// follow the file, entry by entry.
TEST(Board, SizesAreCountedAsTheFileHoldsThem) {
  auto file_size_of = [](const Database& db) { return serialize_database(db).size(); };
  Task deps{"T-1", "t", "", "", std::vector<std::string>(100000, "T-1"), "todo", "", "", std::nullopt};
  Task wide{"T-2", "w\"\u00e9", std::string(3000, '\x01'), "s", {"T-1"}, "todo", "", "", "agent"};
  Agent agent{"a", "Codex", "", "worker", "starting", "T-1", std::nullopt, std::nullopt, "/w", "b", 7};
  Request request{"r", "request_worker", "T-1", "go", "pending"};
  // One entry of each kind already there, so that what is added is only entries.
  Database base;
  base.projects.push_back({"p", "p", "/p"});
  base.boards["p"] = {{}, 1, "goal", {wide}, {agent}, {request}, {"first"}};
  base.leader_chats["p"] = {{"m0", "user", "first", "Codex"}};
  const std::size_t base_size = file_size_of(base);
  struct Case {
    const char* name;
    std::function<void(Database&)> grow;
  } cases[] = {
      {"a long dependency list", [&](Database& db) { db.boards["p"].tasks.push_back(deps); }},
      {"many small tasks",
       [&](Database& db) {
         for (int i = 0; i < 5000; ++i) db.boards["p"].tasks.push_back(wide);
       }},
      {"agents and requests",
       [&](Database& db) {
         for (int i = 0; i < 3000; ++i) {
           db.boards["p"].agents.push_back(agent);
           db.boards["p"].requests.push_back(request);
         }
       }},
  };
  const std::size_t empty_board = board_content_size(base.boards["p"]);
  for (const auto& c : cases) {
    Database db = base;
    c.grow(db);
    const std::size_t in_file = file_size_of(db) - base_size;
    const std::size_t measured = board_content_size(db.boards["p"]) - empty_board;
    EXPECT_EQ(measured, in_file) << c.name;
  }

  // Activity lines and chat messages, one by one as the file holds them.
  Database lines = base;
  std::size_t measured_lines = 0;
  for (int i = 0; i < 150; ++i) {
    lines.boards["p"].events.push_back("line " + std::to_string(i));
    measured_lines += saved_size(lines.boards["p"].events.back());
  }
  Database chat = base;
  std::size_t measured_chat = 0;
  for (int i = 0; i < 3000; ++i) {
    chat.leader_chats["p"].push_back({"m" + std::to_string(i), "assistant", "ok", "Codex"});
    measured_chat += saved_size(chat.leader_chats["p"].back());
  }
  for (auto [in_file, measured] : {std::pair{file_size_of(lines) - base_size, measured_lines},
                                   std::pair{file_size_of(chat) - base_size, measured_chat}}) {
    EXPECT_EQ(measured, in_file);
  }
}

// The activity keeps its newest lines within its budget, counted as they are saved (escaped).
TEST(Board, ActivityKeepsItsNewestLinesWithinItsBudget) {
  struct Case {
    std::string line;
    std::size_t kept;
  } cases[] = {
      {std::string(100000, 'x'), 5},    // about 100 KB saved each: 5 fit in 512 KiB, 6 do not
      {std::string(20000, '\x01'), 4},  // written as \u0001: about 120 KB saved each
      {std::string(600000, 'x'), 1},    // longer than the budget: the newest line alone
  };
  for (const auto& c : cases) {
    Board b;
    for (int i = 0; i < 8; ++i) push_board_event(b, std::to_string(i) + c.line);
    EXPECT_EQ(b.revision, 8u);
    ASSERT_EQ(b.events.size(), c.kept) << c.line.size();
    EXPECT_EQ(b.events.back(), "7" + c.line);
    EXPECT_EQ(b.events.front(), std::to_string(8 - c.kept) + c.line);
  }
}

}  // namespace
}  // namespace movane::store
