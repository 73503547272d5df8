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

// Chosen by measurement in the window (bench/terminal_view). The window process's main thread
// relays both the output and the acknowledgements, and where it paints in software it is free
// only between frames, so output reaches the page in bursts, one a frame: the window must hold
// more than the emulator parses in a frame, or the page sits idle between bursts. 512 KiB gave
// 1.5-1.8x the time of xterm.js fed from memory, 1 MiB 1.2-1.5x, 2 MiB 0.8-1.3x; the web process
// grew alike (+85 to +130 MB): the bytes in flight weigh little beside xterm.js's own garbage.
// The reader goes on after a few batches are acknowledged, so the pipe refills while the page
// still has most of the window to parse.
inline constexpr uint64_t kFlowHighWatermark = 2097152;
inline constexpr uint64_t kFlowLowWatermark = 1572864;
// How often a paused reader looks whether the page is still there.
inline constexpr auto kFlowPageCheck = std::chrono::milliseconds(200);

class OutputFlow {
 public:
  OutputFlow(uint64_t high = kFlowHighWatermark, uint64_t low = kFlowLowWatermark) : high_(high), low_(low) {}

  // The reader took n bytes from the terminal.
  void read(size_t n);
  // Waits while the terminal is paused. Ends early once released, or once page_gone() says
  // the receiver will never acknowledge again.
  void wait_for_room(const std::function<bool()>& page_gone);
  // The page parsed n more bytes. More than was read counts as everything.
  void acknowledge(uint64_t n);
  // Never pauses again: the terminal is closing or its page went away.
  void release();

  uint64_t unacknowledged() const;
  bool paused() const;

 private:
  const uint64_t high_;
  const uint64_t low_;
  mutable std::mutex lock_;
  std::condition_variable resumed_;
  uint64_t read_ = 0;
  uint64_t acknowledged_ = 0;
  bool paused_ = false;
  bool released_ = false;
};

}  // namespace movane::terminal
