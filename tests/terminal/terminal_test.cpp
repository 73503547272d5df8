// Terminals over real pseudo-terminals with real shells.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "terminal/commands.h"
#include "terminal/hooks.h"
#include "terminal/registry.h"
#include "terminal_test_support.h"
#include "updates/update_state.h"

namespace movane::terminal {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChannel;
using testing::ScopedPath;

// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object.
const auto* const isolated = ::testing::AddGlobalTestEnvironment(new testing::IsolatedHome);

// Counts under the registry's lock, because sessions are also removed on other threads when their
// programs end.
size_t open_count() {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  return registry->sessions.size();
}

template <class Pred>
bool eventually(Pred pred) {
  // The sleep sits in the loop's step, so a condition that already holds returns at once. 2000
  // rounds of 10 ms give up after about 20 seconds.
  for (int i = 0; i < 2000; ++i, std::this_thread::sleep_for(10ms))
    if (pred()) return true;
  return false;
}

// What the agent hooks saw. The hooks share ownership, so the record stays valid if one runs after
// the test body has ended. The lock guards the vectors, while claims is atomic because the claim
// hook counts without the lock.
struct AgentRecord {
  std::mutex lock;
  std::vector<std::pair<std::string, std::optional<uint32_t>>> exits;
  std::vector<std::pair<std::string, std::string>> binds;
  std::atomic<int> claims{0};
  std::shared_ptr<RecordingChannel> watch;  // when set, exits note whether it already had the exit event
  std::vector<bool> exit_event_already_sent;
};

class TerminalTest : public ::testing::Test {
 protected:
  // Terminals are closed before the hooks are emptied, so sessions left over are closed while
  // their own hooks are still installed. TearDown leaves the hooks in place, and the next SetUp
  // clears them.
  void SetUp() override {
    close_all_terminals();
    set_terminal_hooks({});
  }
  void TearDown() override { close_all_terminals(); }

  // A valid 80 by 24 request with no working directory, which opens in the home directory. Tests
  // change single fields from here.
  TerminalOpenArgs shell_args(const std::string& id, std::shared_ptr<RecordingChannel> channel,
                              const std::string& shell = "bash") {
    TerminalOpenArgs args;
    args.id = id;
    args.shell = shell;
    args.cols = 80;
    args.rows = 24;
    args.output = std::move(channel);
    return args;
  }

  // Agent sessions whose prepared command is `sh -c script`; every exit and bind is recorded.
  std::shared_ptr<AgentRecord> use_agent_script(const std::string& script, const std::string& cwd = "/tmp") {
    auto record = std::make_shared<AgentRecord>();
    TerminalHooks hooks;
    hooks.claim_agent_session = [record, script, cwd](const std::string& agent) {
      // A default claim stands for an expired launch. It returns before the counter, so it does
      // not use up the one successful claim.
      if (agent == "expired") return AgentClaim{};
      // The counter is shared by all agent names: the first claim gets the command and later ones
      // are told the session is already open.
      if (record->claims++ > 0) return AgentClaim{AgentClaim::State::already_opened, {}};
      return AgentClaim{AgentClaim::State::claimed, {"/bin/sh", {"-c", script}, cwd, {}}};
    };
    hooks.handle_agent_exit = [record](const std::string& agent, std::optional<uint32_t> code) {
      std::lock_guard guard(record->lock);
      record->exits.emplace_back(agent, code);
      // Asks the channel at the moment the hook runs, which shows whether the exit was recorded
      // before or after the page was told.
      if (record->watch) record->exit_event_already_sent.push_back(record->watch->has_exit());
    };
    hooks.bind_agent_terminal = [record](const std::string& agent, const std::string& terminal) {
      std::lock_guard guard(record->lock);
      record->binds.emplace_back(agent, terminal);
      return Status{};
    };
    set_terminal_hooks(hooks);
    return record;
  }

  // The shell is "auto" because the program comes from the claim hook, not from an installed
  // shell.
  TerminalOpenArgs agent_args(const std::string& id, std::shared_ptr<RecordingChannel> channel,
                              const std::string& agent = "agent-1") {
    TerminalOpenArgs args = shell_args(id, std::move(channel), "auto");
    args.agent_id = agent;
    return args;
  }
};

// Follows one shell from open to exit: data messages first, then a single exit message with the
// shell's own code, and after that the id counts as exited.
TEST_F(TerminalTest, ShellExitCodeIsTheLastMessage) {
  auto channel = std::make_shared<RecordingChannel>();
  auto opened = terminal_open_command(shell_args("t1", channel));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, std::string(R"({"id":"t1","shell":"Bash","cwd":")") + std::getenv("HOME") + "\"}");
  // The shell does the sum, so "hi-42" can come only from its output. The terminal's echo of the
  // typed line contains "hi-$((40+2))".
  ASSERT_TRUE(terminal_write_command("t1", "echo hi-$((40+2)); exit 3\n").ok());
  ASSERT_TRUE(channel->wait_for_exit());
  auto messages = channel->messages();
  EXPECT_EQ(channel->raw().back(), R"({"type":"exit","code":3})");
  // Stops before the last message, which is the exit. Writing i + 1 on the left avoids subtracting
  // from an unsigned size that could be zero.
  for (size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]["type"], "data");
  EXPECT_NE(channel->text().find("hi-42"), std::string::npos);
  EXPECT_EQ(open_count(), 0u);
  EXPECT_EQ(terminal_write_command("t1", "x").error(), "Terminal has exited");
}

// A closed terminal reports code 1, and its session is gone by the time the exit message arrives.
// Closing again gives the same "null" answer, so callers need not know whether the id is still
// open.
TEST_F(TerminalTest, CloseEndsWithCodeOne) {
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(shell_args("t1", channel)).ok());
  ASSERT_EQ(*terminal_close_command("t1"), "null");
  ASSERT_TRUE(channel->wait_for_exit());
  EXPECT_EQ(channel->messages().back()["code"], 1);
  EXPECT_EQ(open_count(), 0u);
  EXPECT_EQ(*terminal_close_command("t1"), "null") << "closing an id that is not open";
}

TEST_F(TerminalTest, SizesAreClampedAsSttySeesThem) {
  auto channel = std::make_shared<RecordingChannel>();
  TerminalOpenArgs args = shell_args("t1", channel);
  args.cols = 0;
  args.rows = 0;
  ASSERT_TRUE(terminal_open_command(args).ok());
  struct Case {
    uint16_t cols, rows;
    const char* seen;
  };
  // stty prints rows before columns, so 120 columns by 40 rows reads "40 120". Columns are held to
  // 10 through 1000 and rows to 2 through 1000: 3 by 1 becomes "2 10".
  const Case cases[] = {{0, 0, "2 10"}, {5000, 5000, "1000 1000"}, {3, 1, "2 10"}, {120, 40, "40 120"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(terminal_resize_command("t1", c.cols, c.rows).ok());
    // Sent after the resize so that stty reads the new size. The echoed command holds "$(stty
    // size)" and cannot match the expected text.
    ASSERT_TRUE(terminal_write_command("t1", "echo size-$(stty size)-end\n").ok());
    EXPECT_TRUE(channel->wait_for_text(std::string("size-") + c.seen + "-end")) << c.seen;
    ASSERT_TRUE(terminal_write_command("t1", "clear\n").ok());
  }
  EXPECT_EQ(terminal_resize_command("nope", 80, 24).error(), "Terminal has exited");
}

// Fills all twelve places, then checks that closing one frees a place and its id, and that the old
// terminal's late cleanup does not reach the new one with the same id.
TEST_F(TerminalTest, TwelveTerminalsAtMostAndIdsAreReusedAfterClose) {
  std::vector<std::shared_ptr<RecordingChannel>> channels;
  for (int i = 0; i < 12; ++i) {
    channels.push_back(std::make_shared<RecordingChannel>());
    auto opened = terminal_open_command(shell_args("t" + std::to_string(i), channels.back(), "sh"));
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  const std::string limit = "Close a terminal before opening another (maximum 12 tabs).";
  auto extra = std::make_shared<RecordingChannel>();
  EXPECT_EQ(terminal_open_command(shell_args("t12", extra, "sh")).error(), limit);
  ASSERT_TRUE(terminal_close_command("t5").ok());
  // A place is free here, so the refusal comes from t6 being open already. It uses the same
  // message as the limit.
  EXPECT_EQ(terminal_open_command(shell_args("t6", extra, "sh")).error(), limit) << "an open id";
  auto reopened = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(shell_args("t5", reopened, "sh")).ok());
  EXPECT_EQ(open_count(), 12u);
  // The first t5's exit waiter must leave the new t5 alone.
  ASSERT_TRUE(channels[5]->wait_for_exit());
  // The exit message may arrive before the old session's thread has finished, so the pause gives a
  // late cleanup time to do its damage before the new t5 is tried.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(terminal_write_command("t5", "echo still-$((6*7))\n").ok());
  EXPECT_TRUE(reopened->wait_for_text("still-42"));
  ASSERT_EQ(*terminal_reset_command(), "null");
  EXPECT_EQ(open_count(), 0u);
  for (auto& channel : channels) EXPECT_TRUE(channel->wait_for_exit());
}

TEST_F(TerminalTest, StaleExitOfAClosedTerminalKeepsTheNewerOneUnderItsId) {
  auto registry = terminal_registry();
  {
    std::lock_guard guard(registry->lock);
    // Indexing creates a bare entry without a program, enough to test the serial check alone.
    // Closing with serial 6 must leave serial 7 in place, and closing with 7 removes it.
    registry->sessions["same"].serial = 7;
  }
  close_terminal_session(*registry, "same", 6);
  EXPECT_EQ(open_count(), 1u);
  close_terminal_session(*registry, "same", 7);
  EXPECT_EQ(open_count(), 0u);
}

TEST_F(TerminalTest, OpenRefusals) {
  auto channel = std::make_shared<RecordingChannel>();
  // Each call starts from a valid request and changes it, so the message belongs to that change.
  // The id t1 can be used again because a refused open leaves no session.
  auto with = [&](auto change) {
    TerminalOpenArgs args = shell_args("t1", channel);
    change(args);
    auto opened = terminal_open_command(args);
    return opened.ok() ? std::string("ok") : opened.error();
  };
  EXPECT_EQ(with([](auto& a) { a.shell = "cmd"; }), "The selected shell is not installed. Choose another shell.");
  EXPECT_EQ(with([](auto& a) { a.id = ""; }), "Invalid terminal ID");
  // One over the limit: 101 characters are refused, while the last check of this test opens an id
  // of exactly 100.
  EXPECT_EQ(with([](auto& a) { a.id = std::string(101, 'x'); }), "Invalid terminal ID");
  EXPECT_EQ(with([](auto& a) { a.cwd = "relative/dir"; }),
            "Choose an existing absolute working directory in Terminal settings.");
  EXPECT_EQ(with([](auto& a) { a.cwd = "/no/such/dir"; }),
            "Choose an existing absolute working directory in Terminal settings.");
  // Provider names are case-sensitive; the capitalized form is the accepted one.
  EXPECT_EQ(with([](auto& a) { a.login_provider = "kiro"; }), "Unsupported login provider");
  EXPECT_EQ(with([](auto& a) {
              a.login_provider = "Kiro";
              a.agent_id = "a";
            }),
            "A login terminal cannot also start an agent.");
  {
    // PATH is replaced for this block alone, because the final open needs to find a shell again.
    ScopedPath no_kiro("/nonexistent");
    EXPECT_EQ(with([](auto& a) { a.login_provider = "Kiro"; }),
              "Kiro CLI was not found on PATH or in its standard install locations. Install the CLI from the Kiro "
              "website, then check the connection again.");
  }
  EXPECT_EQ(open_count(), 0u);
  EXPECT_EQ(with([](auto& a) { a.id = std::string(100, 'x'); }), "ok");
}

// While an install is prepared, an ordinary open is refused. A request that names both an agent
// and a login gets the exclusivity error instead, which shows that this check runs first.
TEST_F(TerminalTest, UpdateGuardRefusesAfterTheExclusivityCheck) {
  auto channel = std::make_shared<RecordingChannel>();
  TerminalOpenArgs args = shell_args("t1", channel);
  ASSERT_TRUE(updates::prepare_install().ok());
  auto installing = terminal_open_command(args);
  args.agent_id = "a";
  args.login_provider = "Kiro";
  auto both = terminal_open_command(args);
  // Cancelled before the results are checked, so later tests can open terminals whatever these
  // checks find.
  updates::cancel_install();
  EXPECT_EQ(installing.error(),
            "Movane is installing an update. Wait for it to restart before starting agents or terminals.");
  EXPECT_EQ(both.error(), "A login terminal cannot also start an agent.");
}

TEST_F(TerminalTest, KiroLoginTerminalRunsTheKiroProgramsLogin) {
  // The fixtures directory goes in front of PATH, so the stub there is found before an installed
  // program of the same name.
  ScopedPath with_kiro(ScopedPath::prepended(std::string(MOVANE_SOURCE_DIR) + "/tests/terminal/fixtures"));
  auto channel = std::make_shared<RecordingChannel>();
  TerminalOpenArgs args = shell_args("login", channel, "auto");
  args.login_provider = "Kiro";
  // The surrounding blanks must be trimmed, as both the reply and the program's own directory
  // show.
  args.cwd = "  /tmp\t";
  auto opened = terminal_open_command(args);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, R"({"id":"login","shell":"Bash","cwd":"/tmp"})");
  ASSERT_TRUE(channel->wait_for_exit());
  EXPECT_EQ(channel->messages().back()["code"], 0);
  std::string text = channel->text();
  // Lines end in CR LF because the terminal adds a CR before each LF the program writes.
  EXPECT_NE(text.find("kiro-cli login\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cwd=/tmp\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TERM=xterm-256color COLORTERM=truecolor"), std::string::npos) << text;
}

TEST_F(TerminalTest, BurstArrivesInOrderInBatchesOfAtMost81919Bytes) {
  // 200,000 bytes: "00000\n" to "33332\n" become 7-byte lines through the terminal.
  auto record = use_agent_script("seq -f '%05g' 0 28571 | head -c 200000");
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(agent_args("burst", channel)).ok());
  ASSERT_TRUE(channel->wait_for_exit());
  std::string expected;
  // Builds more lines than can arrive, and the comparison cuts them to the received length. seq
  // prints 28,572 lines of 6 bytes, 171,432 in all, which is below head's limit. With the added CR
  // that makes 200,004 bytes, just over the minimum checked below.
  for (int i = 0; expected.size() < 200000 + 28572; ++i) {
    char line[16];
    snprintf(line, sizeof line, "%05d\r\n", i);
    expected += line;
  }
  std::string text = channel->text();
  ASSERT_EQ(text, expected.substr(0, text.size()));
  EXPECT_GE(text.size(), 200000u);
  size_t largest = 0, data_events = 0;
  for (const auto& m : channel->messages())
    if (m["type"] == "data") largest = std::max(largest, m["data"].size()), ++data_events;
  EXPECT_LE(largest, 81919u);
  EXPECT_GT(largest, 16384u) << "a burst is gathered beyond one read";
  // Follows from the sizes: two batches of 81,919 bytes hold 163,838, less than the 200,000 that
  // must arrive.
  EXPECT_GE(data_events, 3u);
}

TEST_F(TerminalTest, AgentTerminalBindsAndRecordsTheExitBeforeTheExitEvent) {
  auto record = use_agent_script("pwd; exit 5", "/tmp");
  auto channel = std::make_shared<RecordingChannel>();
  // Set before the terminal opens, because the exit hook reads it on another thread as soon as the
  // program ends.
  record->watch = channel;
  TerminalOpenArgs args = agent_args("agent-term", channel);
  // The directory from the claim wins over this one, as the reply shows.
  args.cwd = "/ignored/for/agents";
  auto opened = terminal_open_command(args);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, R"({"id":"agent-term","shell":"Bash","cwd":"/tmp"})");
  {
    // The lock is held for this block only. The exit hook needs it and runs before the exit
    // message, so holding it while waiting for that message would block both sides.
    std::lock_guard guard(record->lock);
    ASSERT_EQ(record->binds.size(), 1u);
    EXPECT_EQ(record->binds[0], std::make_pair(std::string("agent-1"), std::string("agent-term")));
  }
  EXPECT_EQ(terminal_open_command(agent_args("second", channel)).error(), "Agent already has a terminal");
  ASSERT_TRUE(channel->wait_for_exit());
  EXPECT_EQ(channel->raw().back(), R"({"type":"exit","code":5})");
  std::lock_guard guard(record->lock);
  ASSERT_EQ(record->exits.size(), 1u);
  EXPECT_EQ(record->exits[0].second, std::optional<uint32_t>(5));
  EXPECT_EQ(record->exit_event_already_sent, std::vector<bool>{false});
}

// An agent that was launched but gets no terminal must still be marked as finished, so the refused
// id records an exit without a code. An expired launch has nothing to finish and adds no record.
TEST_F(TerminalTest, FailedAgentOpensFinishTheAgent) {
  auto record = use_agent_script("exit 0");
  auto channel = std::make_shared<RecordingChannel>();
  EXPECT_EQ(terminal_open_command(agent_args("", channel)).error(), "Invalid terminal ID");
  EXPECT_EQ(terminal_open_command(agent_args("x", channel, "expired")).error(),
            "Agent launch expired. Start it again.");
  std::lock_guard guard(record->lock);
  ASSERT_EQ(record->exits.size(), 1u) << "the expired session's own refusal records nothing";
  EXPECT_EQ(record->exits[0], std::make_pair(std::string("agent-1"), std::optional<uint32_t>()));
}

// A failed program start comes back as the error of the open call itself, with the system's
// reason. The session is removed and the agent's exit is recorded once.
TEST_F(TerminalTest, ProgramThatDoesNotExistCannotStart) {
  auto record = std::make_shared<AgentRecord>();
  TerminalHooks hooks;
  hooks.claim_agent_session = [](const std::string&) {
    return AgentClaim{AgentClaim::State::claimed, {"/nonexistent/agent-cli", {"--flag"}, "/tmp", {}}};
  };
  hooks.handle_agent_exit = [record](const std::string& agent, std::optional<uint32_t> code) {
    std::lock_guard guard(record->lock);
    record->exits.emplace_back(agent, code);
  };
  set_terminal_hooks(hooks);
  auto channel = std::make_shared<RecordingChannel>();
  EXPECT_EQ(terminal_open_command(agent_args("t1", channel)).error(),
            "Cannot start Bash: /nonexistent/agent-cli: No such file or directory");
  EXPECT_EQ(open_count(), 0u);
  std::lock_guard guard(record->lock);
  EXPECT_EQ(record->exits.size(), 1u);
}

// A program that prints nothing must not cause an empty data message before its exit.
TEST_F(TerminalTest, ProgramWithoutOutputSendsOnlyItsExit) {
  auto record = use_agent_script("exit 0");
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(agent_args("quiet", channel)).ok());
  ASSERT_TRUE(channel->wait_for_exit());
  auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(channel->raw()[0], R"({"type":"exit","code":0})");
}

TEST_F(TerminalTest, PasteLimitIsOneMegabyteOfUtf8) {
  const std::string over(kMaxInputBytes + 1, 'a');
  const std::string limit = "Paste exceeds the 1 MB terminal input limit.";
  // The size is checked before the id is looked up, so an oversized paste gets the limit message
  // even for a terminal that is not open.
  EXPECT_EQ(terminal_write_command("not-open", over).error(), limit);
  std::string three_byte;
  // 400,000 characters of three bytes make 1,200,000 bytes. Counted as characters they would fit;
  // counted as bytes they do not.
  for (int i = 0; i < 400000; ++i) three_byte += "\xE2\x82\xAC";
  EXPECT_EQ(terminal_write_command("not-open", three_byte).error(), limit);
  EXPECT_EQ(terminal_write_command("not-open", std::string(kMaxInputBytes, 'a')).error(), "Terminal has exited");

  std::string out = testing::make_temp_dir("paste") + "/got";
  // Raw mode lets a long input without a newline through, which line editing would cut short, and
  // without echo the paste does not come back as output. "ready" is printed after stty, so the
  // test does not write too early.
  auto record = use_agent_script("stty raw -echo; echo ready; head -c 1048576 > " + out + "; echo stored");
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(agent_args("paste", channel)).ok());
  ASSERT_TRUE(channel->wait_for_text("ready"));
  EXPECT_EQ(terminal_write_command("paste", over).error(), limit);
  ASSERT_TRUE(terminal_write_command("paste", std::string(kMaxInputBytes, 'a')).ok());
  ASSERT_TRUE(channel->wait_for_text("stored"));
  // Opened at the end, so the position is the file's size.
  std::ifstream got(out, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<size_t>(got.tellg()), kMaxInputBytes);
}

TEST_F(TerminalTest, WriteToAProgramThatDoesNotReadNeitherBlocksOthersNorClose) {
  auto record = use_agent_script("stty raw -echo; echo ready; sleep 60");
  auto stuck = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(terminal_open_command(agent_args("stuck", stuck)).ok());
  ASSERT_TRUE(stuck->wait_for_text("ready"));
  // The input is far larger than the terminal buffers, so the write has to wait for a reader. It
  // runs on its own thread, and the future from std::async joins that thread when destroyed, so
  // the close below must release the write before this scope can end.
  auto writing =
      std::async(std::launch::async, [] { return terminal_write_command("stuck", std::string(kMaxInputBytes, 'x')); });
  ASSERT_EQ(writing.wait_for(300ms), std::future_status::timeout) << "the program reads nothing";

  // The registry stays free while that write waits.
  EXPECT_TRUE(terminal_resize_command("stuck", 100, 30).ok());
  auto other = std::make_shared<RecordingChannel>();
  // Run on another thread with a time limit, so that a registry held by the stuck write shows up
  // as a failed wait.
  auto opening =
      std::async(std::launch::async, [&] { return terminal_open_command(shell_args("other", other, "sh")); });
  ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(opening.get().ok());

  // Closing must get past the waiting write and wake it; the write then reports the same error as
  // one to a terminal that has already ended.
  auto closing = std::async(std::launch::async, [] { return terminal_close_command("stuck"); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(writing.get().error(), "Terminal has exited");
  EXPECT_TRUE(stuck->wait_for_exit());
  EXPECT_EQ(stuck->messages().back()["code"], 1);
}

TEST_F(TerminalTest, RefusedOutputClosesTheTerminalAndStillRecordsTheAgentExit) {
  auto record = use_agent_script("echo hello; sleep 60");
  // This channel accepts no messages, like a page that has gone away, so the first output is
  // refused while the program would still sleep for a minute.
  auto channel = std::make_shared<RecordingChannel>(0);
  ASSERT_TRUE(terminal_open_command(agent_args("orphan", channel)).ok());
  ASSERT_TRUE(channel->wait_for_refusal());
  ASSERT_TRUE(eventually([&] {
    // Taken anew for each poll, so the exit hook can get the lock in between and add its record.
    std::lock_guard guard(record->lock);
    return !record->exits.empty();
  }));
  // Checked without waiting: the session must already be gone when the agent's exit is recorded.
  EXPECT_EQ(open_count(), 0u);
  EXPECT_TRUE(channel->messages().empty()) << "no exit event after a refusal";
  std::lock_guard guard(record->lock);
  EXPECT_EQ(record->exits[0], std::make_pair(std::string("agent-1"), std::optional<uint32_t>(1)));
}

}  // namespace
}  // namespace movane::terminal
