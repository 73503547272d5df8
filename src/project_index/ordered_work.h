#pragma once
// A bounded pool that runs one job per item on several threads and hands the results back in
// item order, so a single consumer can apply them exactly as a one-thread loop would.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace movane::project_index {

template <class T>
class OrderedWork {
 public:
  // Runs work(item, worker) for item 0..count-1 on `threads` threads (worker is 0..threads-1,
  // so each thread can keep its own tools). At most `window` items are ahead of the consumer,
  // which bounds the memory held by finished results.
  OrderedWork(std::size_t count, unsigned threads, std::size_t window,
              std::function<T(std::size_t item, unsigned worker)> work)
      : count_(count), window_(window), slots_(window), work_(std::move(work)) {
    threads_.reserve(threads);
    for (unsigned w = 0; w < threads; ++w) threads_.emplace_back([this, w] { run(w); });
  }

  // Stops handing out items and waits for the jobs still running.
  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The result of the next item in order, once its job has finished. Call at most `count` times.
  T next() {
    std::unique_lock lock(mutex_);
    if (spent_.empty()) {
      spent_.swap(given_);
    } else {
      for (T& spent : given_) spent_.push_back(std::move(spent));
    }
    given_.clear();
    std::optional<T>& slot = slots_[consumed_ % window_];
    ready_.wait(lock, [&] { return slot.has_value(); });
    T result = std::move(*slot);
    slot.reset();
    ++consumed_;
    // Waking a worker costs this thread a system call and often its processor for a while, so
    // sleeping workers are woken once half the window is free, and then wake each other.
    const bool wake = waiting_ > 0 && handed_ - consumed_ <= window_ / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    return result;
  }

  // Takes back a result the consumer is done with; a worker frees it, so that the consumer's
  // time goes to its own work. Kept by the consumer until its next call of next(), which hands
  // it over under the lock it takes anyway.
  void give_back(T spent) { given_.push_back(std::move(spent)); }

 private:
  void run(unsigned worker) {
    std::vector<T> spent;
    std::unique_lock lock(mutex_);
    for (;;) {
      // The slot of item i is free once item i - window has been consumed.
      ++waiting_;
      room_.wait(lock, [&] { return stopping_ || handed_ >= count_ || handed_ < consumed_ + window_; });
      --waiting_;
      if (stopping_ || handed_ >= count_) return;
      const std::size_t item = handed_++;
      const bool more = waiting_ > 0 && handed_ < count_ && handed_ < consumed_ + window_;
      spent.swap(spent_);
      lock.unlock();
      if (more) room_.notify_one();  // the next sleeping worker, while there is room
      spent.clear();
      T result = work_(item, worker);
      lock.lock();
      slots_[item % window_] = std::move(result);
      if (item == consumed_) ready_.notify_one();  // the consumer waits for this item only
    }
  }

  const std::size_t count_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable room_;   // slots were freed, or the pool stops
  std::vector<std::optional<T>> slots_;
  std::vector<T> spent_;      // given back, to be freed by the next worker that takes an item
  std::vector<T> given_;      // the consumer's alone: given back since its last next()
  std::size_t handed_ = 0;    // next item to give a worker
  std::size_t consumed_ = 0;  // next item the consumer takes
  unsigned waiting_ = 0;      // workers asleep until there is room
  bool stopping_ = false;
  std::function<T(std::size_t, unsigned)> work_;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

}  // namespace movane::project_index
