/*
 * Counts bytes read and acknowledged under one lock and pauses the reader when their difference
 * exceeds the window. The reader calls read, then wait_for_room; acknowledge adjusts the window
 * and wakes it, and release ends pausing for good.
 */
#include "terminal/flow.h"

#include <algorithm>

namespace movane::terminal {

void OutputFlow::read(size_t n) {
  std::lock_guard guard(lock_);
  read_ += n;
  if (!released_ && read_ - acknowledged_ > window_) paused_ = true;
}

void OutputFlow::wait_for_room(const std::function<bool()>& page_gone) {
  std::unique_lock guard(lock_);
  while (paused_ && !released_) {
    if (resumed_.wait_for(guard, kFlowPageCheck, [&] { return !paused_ || released_; })) return;
    // The callback runs unlocked, so acknowledgements can arrive meanwhile; the loop tests the
    // state again.
    guard.unlock();
    bool gone = page_gone && page_gone();
    guard.lock();
    if (gone) {
      released_ = true;
      paused_ = false;
    }
  }
}

void OutputFlow::acknowledge(uint64_t n, Clock::time_point now) {
  std::lock_guard guard(lock_);
  // The cap keeps the unsigned difference from wrapping below zero.
  uint64_t parsed = std::min(n, read_ - acknowledged_);
  acknowledged_ += parsed;
  pace_bytes_ += parsed;
  if (auto spent = now - pace_start_; spent >= kFlowPacePeriod) {
    // What the page parses in the budget at the pace it kept over the period.
    double per_budget = static_cast<double>(pace_bytes_) * (kFlowParseBudget / std::chrono::duration<double>(spent));
    // For example, 1,000,000 bytes in 125 ms make 800,000 per 100 ms, which lies between the
    // default bounds.
    window_ = std::clamp(static_cast<uint64_t>(per_budget), smallest_, largest_);
    pace_start_ = now;
    pace_bytes_ = 0;
  }
  // At a window of 524288 the reader resumes below 393216.
  if (paused_ && read_ - acknowledged_ < low_watermark()) {
    paused_ = false;
    resumed_.notify_all();
  }
}

void OutputFlow::release() {
  std::lock_guard guard(lock_);
  released_ = true;
  paused_ = false;
  resumed_.notify_all();
}

uint64_t OutputFlow::unacknowledged() const {
  std::lock_guard guard(lock_);
  return read_ - acknowledged_;
}

uint64_t OutputFlow::window() const {
  std::lock_guard guard(lock_);
  return window_;
}

bool OutputFlow::paused() const {
  std::lock_guard guard(lock_);
  return paused_;
}

}  // namespace movane::terminal
