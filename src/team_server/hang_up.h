#pragma once
// Raised once the client of a request hung up: whatever holds a place for its answer (a long
// poll) gives the place back instead of keeping it to its end.
#include <functional>
#include <memory>
#include <mutex>

namespace movane::team_server {

class HangUp {
 public:
  // Runs the stop set by on_raise, once; later raises do nothing.
  void raise();
  // `stop` runs when the client hangs up, at once if it already has; it replaces an earlier one.
  void on_raise(std::function<void()> stop);

 private:
  std::mutex mutex_;
  bool raised_ = false;
  std::function<void()> stop_;
};

using HangUpPtr = std::shared_ptr<HangUp>;

}  // namespace movane::team_server
