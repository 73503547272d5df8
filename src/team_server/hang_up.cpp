/*
 * Pairs a hang-up with its stop callback, whichever comes first, deciding under the mutex.
 */
#include "team_server/hang_up.h"

namespace movane::team_server {

void HangUp::raise() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    if (raised_) return;
    raised_ = true;
    stop.swap(stop_);
  }
  // Runs after the lock is released, so stop may call this object again without deadlock.
  if (stop) stop();
}

void HangUp::on_raise(std::function<void()> stop) {
  {
    std::lock_guard lock(mutex_);
    if (!raised_) {
      stop_ = std::move(stop);
      return;
    }
  }
  stop();
}

}  // namespace movane::team_server
