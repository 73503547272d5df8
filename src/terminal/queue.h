#pragma once
// A queue between two threads of one terminal. A bounded queue makes its sender wait while it
// is full; either end may close, after which the other end learns it instead of waiting.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace movane::terminal {

template <class T>
class ThreadQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Took { item, timeout, closed };

  explicit ThreadQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full; false once the receiver has gone.
  bool send(T value) {
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] { return receiver_gone_ || items_.size() < capacity_; });
    if (receiver_gone_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }

  // Waits for an item; none once the sender has gone and the queue is empty.
  std::optional<T> receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [&] { return sender_gone_ || !items_.empty(); });
    return take(guard);
  }

  // An item already queued is taken even when the deadline has passed.
  Took receive_until(Clock::time_point deadline, T& out) {
    std::unique_lock guard(lock_);
    ready_.wait_until(guard, deadline, [&] { return sender_gone_ || !items_.empty(); });
    if (!items_.empty()) {
      out = std::move(*take(guard));
      return Took::item;
    }
    return sender_gone_ ? Took::closed : Took::timeout;
  }

  void close_sender() {
    std::lock_guard guard(lock_);
    sender_gone_ = true;
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    items_.clear();
    room_.notify_all();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return value;
  }

  const size_t capacity_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace movane::terminal
