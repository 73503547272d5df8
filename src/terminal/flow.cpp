#include "terminal/flow.h"

namespace movane::terminal {

void OutputFlow::read(size_t n) {
  std::lock_guard guard(lock_);
  read_ += n;
  if (!released_ && read_ - acknowledged_ > high_) paused_ = true;
}

void OutputFlow::wait_for_room(const std::function<bool()>& page_gone) {
  std::unique_lock guard(lock_);
  while (paused_ && !released_) {
    if (resumed_.wait_for(guard, kFlowPageCheck, [&] { return !paused_ || released_; })) return;
    guard.unlock();
    bool gone = page_gone && page_gone();
    guard.lock();
    if (gone) {
      released_ = true;
      paused_ = false;
    }
  }
}

void OutputFlow::acknowledge(uint64_t n) {
  std::lock_guard guard(lock_);
  acknowledged_ = n >= read_ - acknowledged_ ? read_ : acknowledged_ + n;
  if (paused_ && read_ - acknowledged_ < low_) {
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

bool OutputFlow::paused() const {
  std::lock_guard guard(lock_);
  return paused_;
}

}  // namespace movane::terminal
