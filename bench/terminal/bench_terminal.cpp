// Terminal output throughput (pty to channel vs a plain read loop on the same kind of pty)
// and the latency of one keystroke's echo through a real shell.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "terminal/commands.h"
#include "terminal/hooks.h"
#include "terminal/registry.h"

using namespace movane;
using Clock = std::chrono::steady_clock;

namespace {

// This count is also the check: both throughput runs must deliver exactly this many bytes. Zero
// bytes contain no newline, so the terminal's newline translation adds nothing to the total.
constexpr long long kBytes = 100'000'000;
const std::string kWriter = "head -c " + std::to_string(kBytes) + " /dev/zero";

// What went wrong in this run; a run with any failure prints "invalid" instead of its figures.
std::vector<std::string> failures;
void invalid(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  failures.push_back(what);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts the output bytes and notices the exit event.
class CountingChannel : public host::Channel {
 public:
  bool send(const std::string& json) override {
    std::lock_guard guard(lock_);
    // The prefix is 15 characters long with its comma, so it matches only when type is the first
    // field and another one follows. A shorter message just compares unequal.
    if (json.compare(0, 15, R"({"type":"exit",)") == 0) {
      exited_ = true;
      changed_.notify_all();
    }
    return true;
  }
  bool send_data(std::string_view bytes) override {
    std::lock_guard guard(lock_);
    bytes_ += static_cast<long long>(bytes.size());
    last_ = bytes;
    changed_.notify_all();
    return true;
  }
  long long bytes() {
    std::lock_guard guard(lock_);
    return bytes_;
  }
  void wait_exit() {
    std::unique_lock guard(lock_);
    // The flag is tested under the lock before sleeping, so an exit that arrives before this call
    // is not missed. There is no time limit.
    changed_.wait(guard, [&] { return exited_; });
  }
  // Waits up to 5 s until an event begins or ends with the byte, answering when it arrived (nothing
  // when it did not).
  std::optional<Clock::time_point> wait_for_byte(int byte) {
    std::unique_lock guard(lock_);
    const char c = static_cast<char>(byte);
    // A chunk can carry more than the letter, so a match at either end is enough: for 'a', both
    // "a" followed by a control byte and a control byte followed by "a" count.
    bool arrived = changed_.wait_for(guard, std::chrono::seconds(5),
                                     [&] { return !last_.empty() && (last_.front() == c || last_.back() == c); });
    // Clears the chunk so that one echo cannot also answer a later wait.
    last_.clear();
    if (!arrived) return std::nullopt;
    return Clock::now();
  }
  void forget() {
    std::lock_guard guard(lock_);
    last_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  long long bytes_ = 0;
  bool exited_ = false;
  std::string last_;
};

double plain_read_loop() {
  auto pair = platform::open_pty({80, 24});
  auto reader = std::move(*pair->master->reader());
  platform::PtyCommand command("/bin/sh");
  command.arg("-c");
  command.arg(kWriter);
  // The clock starts before the spawn, just as through_the_channel starts it before the open, so
  // both figures include the start of the process.
  auto start = Clock::now();
  auto process = std::move(*platform::spawn_on_pty(*pair->slave, command));
  // A pty master sees the end only when no slave descriptor is open, so this process must give up
  // its own or the loop below could block for ever.
  pair->slave->release();
  std::vector<char> buffer(16384);
  long long total = 0;
  for (;;) {
    auto got = reader->read(buffer.data(), buffer.size());
    // A Linux pty master reports the closed slave as a read error and not as zero bytes, so either
    // one ends the loop. The total then tells whether the output was complete.
    if (!got.ok() || *got == 0) break;
    total += static_cast<long long>(*got);
  }
  double took = seconds_since(start);
  (void)process->wait();
  if (total != kBytes) invalid("plain loop read " + std::to_string(total) + " bytes");
  // Bytes per second: 100,000,000 bytes in 0.5 s give 2e8, which main prints as 200.0 MB/s.
  return static_cast<double>(total) / took;
}

void open_or_exit(const std::string& id, const std::string& shell, std::shared_ptr<CountingChannel> channel,
                  std::optional<std::string> agent) {
  terminal::TerminalOpenArgs args;
  args.id = id;
  args.shell = shell;
  args.cols = 80;
  args.rows = 24;
  args.output = std::move(channel);
  args.agent_id = std::move(agent);
  if (auto opened = terminal::terminal_open_command(args); !opened.ok()) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    std::exit(1);
  }
}

double through_the_channel() {
  terminal::TerminalHooks hooks;
  // The terminal below is opened for an agent, and this hook answers the claim with the writer
  // command, so it has to be installed before the open.
  hooks.claim_agent_session = [](const std::string&) {
    return terminal::AgentClaim{terminal::AgentClaim::State::claimed, {"/bin/sh", {"-c", kWriter}, "/tmp", {}}};
  };
  terminal::set_terminal_hooks(hooks);
  auto channel = std::make_shared<CountingChannel>();
  auto start = Clock::now();
  open_or_exit("bench", "auto", channel, "bench-agent");
  // The total is read only after the exit event; any earlier it could be a partial count.
  channel->wait_exit();
  double took = seconds_since(start);
  if (channel->bytes() != kBytes) invalid("channel got " + std::to_string(channel->bytes()) + " bytes");
  terminal::set_terminal_hooks({});
  return static_cast<double>(channel->bytes()) / took;
}

// The same keystroke read straight off a pty running bash, without the batching window.
double plain_echo_latency() {
  auto pair = platform::open_pty({80, 24});
  auto reader = std::move(*pair->master->reader());
  auto writer = std::move(*pair->master->take_writer());
  platform::PtyCommand command("/bin/bash");
  command.arg("--norc");
  command.arg("-i");
  command.env_set("PS1", "$ ");
  auto process = std::move(*platform::spawn_on_pty(*pair->slave, command));
  pair->slave->release();
  std::vector<char> buffer(16384);
  // Gives bash time to start and print its prompt. The single read that follows discards that
  // output so it cannot pass for an echo.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)reader->read(buffer.data(), buffer.size());
  std::vector<double> ms;
  for (int i = 0; i < 60; ++i) {
    // The keys run from a to z and start over: pass 26 types a again and pass 59 types h. With the
    // two-character prompt the line ends at 62 of 80 columns, so it does not wrap.
    char key = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    (void)writer->write_all(std::string(1, key));
    for (;;) {
      auto got = reader->read(buffer.data(), buffer.size());
      if (!got.ok() || *got == 0) {
        invalid("the plain pty ended before its echo");
        break;
      }
      if (std::memchr(buffer.data(), key, *got)) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(ms.begin(), ms.end());
  // With 60 samples the median is index 30 and the p95 is index 57 (60 * 95 / 100).
  std::printf("keystroke echo, plain pty read: median %.2f ms, p95 %.2f ms\n", ms[ms.size() / 2],
              ms[ms.size() * 95 / 100]);
  (void)process->killer()->kill();
  (void)process->wait();
  return ms[ms.size() / 2];
}

double keystroke_latency() {
  auto channel = std::make_shared<CountingChannel>();
  open_or_exit("echo", "bash", channel, std::nullopt);
  (void)terminal::terminal_write_command("echo", "PS1='$ '; clear\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> ms;
  for (int i = 0; i < 60; ++i) {
    // Drops output that came in during the pause, so only a chunk delivered after this point can
    // match.
    channel->forget();
    char key = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    (void)terminal::terminal_write_command("echo", std::string(1, key));
    auto arrived = channel->wait_for_byte(key);
    // Stops at the first missing echo; going on could cost another 5 s for each remaining key.
    if (!arrived) {
      invalid(std::string("no echo of '") + key + "' within 5 s");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  terminal::close_all_terminals();
  // Samples are missing altogether only when the first key had no echo. That failure is already
  // recorded, so main prints "invalid" and not this zero.
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  std::printf("keystroke echo through bash: median %.2f ms, p95 %.2f ms, max %.2f ms (goal < 10 ms)\n",
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  ::setenv("SHELL", "/bin/bash", 1);
  double plain = 0, channel = 0;
  for (int run = 0; run < 3; ++run) {
    // Each figure is the best of three runs, which discards runs slowed by other work on the
    // machine. Alternating the two loops exposes both to similar conditions.
    plain = std::max(plain, plain_read_loop());
    channel = std::max(channel, through_the_channel());
  }
  std::printf("plain read loop: %.1f MB/s\n", plain / 1e6);
  std::printf("pty to channel:  %.1f MB/s (%.0f%% of the plain loop, goal >= 80%%)\n", channel / 1e6,
              100.0 * channel / plain);
  const double plain_echo = plain_echo_latency();
  const double echo = keystroke_latency();
  if (!failures.empty()) {
    std::printf("invalid: %zu failures\n", failures.size());
    std::printf("figure|terminal: pty to channel / plain read loop|invalid|at least 80%%|invalid\n");
    std::printf("figure|terminal: keystroke echo median|invalid|under 10 ms|invalid\n");
    return 1;
  }
  // Lines for the report of make bench: name|measured|goal|met.
  std::printf("figure|terminal: pty to channel / plain read loop|%.0f%%|at least 80%%|%s\n", 100.0 * channel / plain,
              channel >= 0.8 * plain ? "met" : "missed");
  std::printf("figure|terminal: keystroke echo median (plain pty %.2f ms)|%.2f ms|under 10 ms|%s\n", plain_echo, echo,
              echo < 10 ? "met" : "missed");
  return 0;
}
