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

// Chosen by measurement in the window (bench/terminal_view): with 256 KiB / 64 KiB the emulator
// sat idle while an acknowledgement made its round trip; past about 500 kB pending xterm.js
// itself becomes slow to answer, and Ctrl+C waits behind what is pending. The reader goes on
// after a batch or two is acknowledged, so the pipe refills while the page still has most of the
// window to parse; a larger window was faster again but let the web process grow past its budget:
// xterm.js's own garbage peaks higher the faster it parses, while the bytes in flight weigh little.
inline constexpr uint64_t kFlowHighWatermark = 524288;
inline constexpr uint64_t kFlowLowWatermark = 393216;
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
