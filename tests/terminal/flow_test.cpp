// Output flow control over a real pty: a flooding program waits for the page's acknowledgements.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "terminal/commands.h"
#include "terminal/hooks.h"
#include "terminal/output.h"
#include "terminal/registry.h"
#include "terminal_test_support.h"

namespace movane::terminal {
namespace {

using namespace std::chrono_literals;

const auto* const isolated = ::testing::AddGlobalTestEnvironment(new testing::IsolatedHome);

constexpr size_t kFloodBytes = 20'000'000;

uint64_t fnv1a(uint64_t hash, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return hash;
}
constexpr uint64_t kFnvStart = 14695981039346656037ull;

// A page stand-in: counts and hashes the delivered bytes, and acknowledges them once told to.
class AckingChannel : public host::Channel {
 public:
  explicit AckingChannel(std::string id) : id_(std::move(id)) {}

  bool send(const std::string& json) override {
    if (!accepting_) return false;
    if (json.rfind(R"({"type":"exit")", 0) == 0) exited_ = true;
    return true;
  }
  bool send_data(std::string_view bytes) override {
    if (!accepting_) return false;
    {
      std::lock_guard guard(lock_);
      hash_ = fnv1a(hash_, bytes.data(), bytes.size());
      delivered_ += bytes.size();
    }
    if (acking_) acknowledge_terminal_output(id_, bytes.size());
    return true;
  }
  bool acknowledges() const override { return true; }
  bool accepting() const override { return accepting_; }

  void start_acking() {
    acking_ = true;
    acknowledge_terminal_output(id_, delivered());  // what arrived before
  }
  void go_away() { accepting_ = false; }
  size_t delivered() {
    std::lock_guard guard(lock_);
    return delivered_;
  }
  uint64_t hash() {
    std::lock_guard guard(lock_);
    return hash_;
  }
  bool exited() const { return exited_; }

 private:
  std::string id_;
  std::mutex lock_;
  size_t delivered_ = 0;
  uint64_t hash_ = kFnvStart;
  std::atomic<bool> acking_{false};
  std::atomic<bool> accepting_{true};
  std::atomic<bool> exited_{false};
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

size_t open_count() {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  return registry->sessions.size();
}

bool paused(const std::string& id) {
  auto registry = terminal_registry();
  std::lock_guard guard(registry->lock);
  auto found = registry->sessions.find(id);
  return found != registry->sessions.end() && found->second.flow->paused();
}

class FlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = testing::make_temp_dir("flow") + "/flood";
    std::string data(kFloodBytes, '\0');
    std::mt19937_64 random(7);
    for (auto& c : data) c = static_cast<char>(random());
    std::ofstream(file_, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    file_hash_ = fnv1a(kFnvStart, data.data(), data.size());
  }

  void SetUp() override { close_all_terminals(); }
  void TearDown() override {
    close_all_terminals();
    set_terminal_hooks({});
  }

  // An agent terminal whose program copies the file to the terminal byte for byte (no CR
  // added before LF), so what the page receives can be compared with the file.
  std::shared_ptr<AckingChannel> open_flood(const std::string& id, std::shared_ptr<AckingChannel> channel = nullptr) {
    if (!channel) channel = std::make_shared<AckingChannel>(id);
    TerminalHooks hooks;
    std::string script = "stty -opost; cat '" + file_ + "'";
    hooks.claim_agent_session = [script](const std::string&) {
      return AgentClaim{AgentClaim::State::claimed, {"/bin/sh", {"-c", script}, "/tmp", {}}};
    };
    set_terminal_hooks(hooks);
    TerminalOpenArgs args;
    args.id = id;
    args.shell = "auto";
    args.cols = 80;
    args.rows = 24;
    args.output = channel;
    args.agent_id = "agent-" + id;
    auto opened = terminal_open_command(args);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return channel;
  }

  static std::string file_;
  static uint64_t file_hash_;
};

std::string FlowTest::file_;
uint64_t FlowTest::file_hash_ = 0;

// The reader goes on as soon as one acknowledgement brings it under the low watermark, so the pipe
// is refilled while the page still has most of the window to parse.
TEST(OutputFlowWatermarks, PausesAboveTheHighAndResumesBelowTheLow) {
  struct Case {
    const char* name;
    uint64_t read, acknowledged;
    bool paused;
  };
  // A new terminal's window, before the page's pace is known.
  const uint64_t high = kFlowSmallestWindow, low = kFlowSmallestWindow - kFlowSmallestWindow / 4;
  for (const Case& c : {
           Case{"at the high watermark", high, 0, false},
           Case{"past the high watermark", high + 1, 0, true},
           Case{"acknowledged down to the low watermark", high + 1, high + 1 - low, true},
           Case{"acknowledged below the low watermark", high + 1, high + 2 - low, false},
           Case{"everything acknowledged", high + 1, high + 1, false},
       }) {
    OutputFlow flow;
    flow.read(c.read);
    if (c.acknowledged) flow.acknowledge(c.acknowledged);
    EXPECT_EQ(flow.paused(), c.paused) << c.name;
    EXPECT_EQ(flow.unacknowledged(), c.read - c.acknowledged) << c.name;
  }
  EXPECT_GE(high - low, kBatchBytes) << "one batch's acknowledgement resumes the reader";
}

// The window holds what the page parsed in the last budget: a fast page gets enough to parse a
// whole frame, a slow one (short lines) no more than it can parse soon after Ctrl+C.
TEST(OutputFlowWindow, FollowsThePagesPace) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    double bytes_per_second;
    uint64_t window;
  };
  const double budget = duration<double>(kFlowParseBudget).count();
  for (const Case& c : {
           Case{"a page parsing short lines slowly", 1e6, kFlowSmallestWindow},
           Case{"a page in between", 12e6, static_cast<uint64_t>(12e6 * budget)},
           Case{"a page parsing long lines fast", 60e6, kFlowLargestWindow},
       }) {
    OutputFlow flow;
    auto now = OutputFlow::Clock::now();
    const auto step = milliseconds(5);
    const auto bytes = static_cast<uint64_t>(c.bytes_per_second * duration<double>(step).count());
    for (int i = 0; i < 200; ++i) {  // a second at that pace
      flow.read(bytes);
      now += step;
      flow.acknowledge(bytes, now);
    }
    EXPECT_NEAR(static_cast<double>(flow.window()), static_cast<double>(c.window), c.window * 0.06) << c.name;
  }
}

TEST(OutputFlowWindow, ShrinksAgainWhenThePageSlowsAndPausesAtTheNewSize) {
  using namespace std::chrono;
  OutputFlow flow;
  auto now = OutputFlow::Clock::now();
  for (int i = 0; i < 100; ++i) {  // a fast page grows the window
    flow.read(300000);
    now += milliseconds(5);
    flow.acknowledge(300000, now);
  }
  ASSERT_EQ(flow.window(), kFlowLargestWindow);
  for (int i = 0; i < 100; ++i) {  // then `yes`: the page parses little
    flow.read(2000);
    now += milliseconds(5);
    flow.acknowledge(2000, now);
  }
  EXPECT_EQ(flow.window(), kFlowSmallestWindow);
  flow.read(kFlowSmallestWindow + 1);
  EXPECT_TRUE(flow.paused()) << "the smaller window holds the reader back";
}

TEST_F(FlowTest, FloodWaitsForAcknowledgementAndLosesNothing) {
  auto channel = open_flood("flood");
  ASSERT_TRUE(eventually([&] { return paused("flood"); }));
  // The forwarder sends what was read before the pause: all of it has arrived once the count
  // stops moving, however long a busy machine takes.
  size_t before = channel->delivered();
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(200ms);
    return std::exchange(before, channel->delivered()) == before && before > kFlowSmallestWindow;
  }));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(channel->delivered(), before) << "nothing more arrives while nothing is acknowledged";
  EXPECT_LE(before, kFlowSmallestWindow + kReadSize);
  EXPECT_GT(before, kFlowSmallestWindow);
  EXPECT_FALSE(channel->exited());
  EXPECT_TRUE(terminal_resize_command("flood", 100, 30).ok()) << "resize is not held back by output";

  channel->start_acking();
  ASSERT_TRUE(eventually([&] { return channel->exited(); }, 120s));
  EXPECT_EQ(channel->delivered(), kFloodBytes);
  EXPECT_EQ(channel->hash(), file_hash_) << "bytes lost or reordered";
}

enum class Release { close, reset, ctrl_c, page_gone };

class FlowReleaseTest : public FlowTest, public ::testing::WithParamInterface<Release> {};

// Without the release, the paused reader would never end, and neither would the terminal.
TEST_P(FlowReleaseTest, PausedTerminalIsReleased) {
  auto channel = open_flood("held");
  ASSERT_TRUE(eventually([&] { return paused("held"); }));
  switch (GetParam()) {
    case Release::close:
      ASSERT_TRUE(terminal_close_command("held").ok());
      break;
    case Release::reset:
      ASSERT_TRUE(terminal_reset_command().ok());
      break;
    case Release::ctrl_c:
      ASSERT_TRUE(terminal_write_command("held", "\x03").ok()) << "input is not held back by output";
      break;
    case Release::page_gone:
      channel->go_away();
      break;
  }
  if (GetParam() == Release::page_gone) {
    EXPECT_TRUE(eventually([] { return open_count() == 0; }));
  } else {
    EXPECT_TRUE(eventually([&] { return channel->exited(); }));
    EXPECT_LT(channel->delivered(), kFloodBytes);
  }
  EXPECT_EQ(open_count(), 0u);
}

std::string release_name(Release release) {
  switch (release) {
    case Release::close:
      return "Close";
    case Release::reset:
      return "Reset";
    case Release::ctrl_c:
      return "CtrlC";
    case Release::page_gone:
      return "PageGone";
  }
  return "Unknown";
}

void PrintTo(Release release, std::ostream* out) { *out << release_name(release); }

INSTANTIATE_TEST_SUITE_P(Ways, FlowReleaseTest,
                         ::testing::Values(Release::close, Release::reset, Release::ctrl_c, Release::page_gone),
                         [](const ::testing::TestParamInfo<Release>& info) { return release_name(info.param); });

// The dispatch tool and other receivers that never acknowledge are never paused.
TEST_F(FlowTest, ReceiverWithoutAcknowledgementsIsNotPaused) {
  class Plain : public AckingChannel {
   public:
    using AckingChannel::AckingChannel;
    bool acknowledges() const override { return false; }
  };
  auto channel = open_flood("plain", std::make_shared<Plain>("plain"));
  ASSERT_TRUE(eventually([&] { return channel->exited(); }, 120s));
  EXPECT_EQ(channel->hash(), file_hash_);
}

}  // namespace
}  // namespace movane::terminal
