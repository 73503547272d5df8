#pragma once
// Output flow control of one terminal. The page acknowledges the bytes its emulator has parsed;
// while too many read bytes wait for that, the reader stops reading, so the program blocks in
// write as under any terminal instead of the page falling behind without bound.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace movane::terminal {

// The window of unacknowledged bytes follows the page's pace (bench/terminal_view). The window
// process's main thread relays output and acknowledgements only between its frames, so output
// reaches the page in bursts, one a frame, and a window smaller than what the emulator parses in a
// frame leaves it idle: with `cat` of a log, 512 KiB gave 1.5-1.8x the time of xterm.js fed from
// memory, 2 MiB 0.8-1.3x. But what is in flight is what the page still parses after Ctrl+C, and
// short lines parse slowly: `yes` took 0.3 s to stop at 512 KiB and 1.1 s at 2 MiB. So the window
// holds about what the page parsed in the last kFlowParseBudget, between the two sizes; the web
// process grew alike at both (+85 to +130 MB), its peak being xterm.js's own garbage.
inline constexpr uint64_t kFlowSmallestWindow = 524288;
inline constexpr uint64_t kFlowLargestWindow = 2097152;
inline constexpr auto kFlowParseBudget = std::chrono::milliseconds(100);
// How long the page's pace is measured over before the window follows it.
inline constexpr auto kFlowPacePeriod = std::chrono::milliseconds(100);
// How often a paused reader looks whether the page is still there.
inline constexpr auto kFlowPageCheck = std::chrono::milliseconds(200);

class OutputFlow {
 public:
  using Clock = std::chrono::steady_clock;

  OutputFlow(uint64_t smallest = kFlowSmallestWindow, uint64_t largest = kFlowLargestWindow)
      : smallest_(smallest), largest_(largest), window_(smallest) {}

  // The reader took n bytes from the terminal.
  void read(size_t n);
  // Waits while the terminal is paused. Ends early once released, or once page_gone() says
  // the receiver will never acknowledge again.
  void wait_for_room(const std::function<bool()>& page_gone);
  // The page parsed n more bytes. More than was read counts as everything.
  void acknowledge(uint64_t n, Clock::time_point now = Clock::now());
  // Never pauses again: the terminal is closing or its page went away.
  void release();

  uint64_t unacknowledged() const;
  bool paused() const;
  // The reader pauses above this many unacknowledged bytes and resumes below three quarters of it.
  uint64_t window() const;

 private:
  uint64_t low_watermark() const { return window_ - window_ / 4; }

  const uint64_t smallest_;
  const uint64_t largest_;
  mutable std::mutex lock_;
  std::condition_variable resumed_;
  uint64_t read_ = 0;
  uint64_t acknowledged_ = 0;
  bool paused_ = false;
  bool released_ = false;
  uint64_t window_;
  Clock::time_point pace_start_ = Clock::now();
  uint64_t pace_bytes_ = 0;
};

}  // namespace movane::terminal
