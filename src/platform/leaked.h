#pragma once
// Process-wide state that is never destroyed: terminal, index and chat threads may still use it
// while the process exits, after static destructors would have run.
#include <memory>
#include <utility>

namespace movane::platform {

template <class T, class... Args>
T& leaked(Args&&... args) {
  return *std::make_unique<T>(std::forward<Args>(args)...).release();
}

}  // namespace movane::platform
