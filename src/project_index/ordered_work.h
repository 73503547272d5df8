#pragma once
// Runs one job per item on the threads of a worker pool and hands the results back in item
// order, so a single consumer can apply them exactly as a one-thread loop would.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "project_index/worker_pool.h"

namespace movane::project_index {

// Holds the pool of an OrderedWork that has threads of its own; a base, so that it exists
// before the job joins the pool and goes only after the job has left it.
struct OwnedWorkerPool {
  std::unique_ptr<WorkerPool> pool;
};

template <class T>
class OrderedWork final : private OwnedWorkerPool, private PoolJob {
 public:
  // Runs work(item, worker) for item 0..count-1 on the pool's threads (worker is the pool
  // thread's number, 0..pool.size()-1, so each thread can keep its own tools). At most `window`
  // items are ahead of the consumer, which bounds the memory held by finished results.
  OrderedWork(WorkerPool& pool, std::size_t count, std::size_t window,
              std::function<T(std::size_t item, unsigned worker)> work)
      : OrderedWork(pool, count, window, SIZE_MAX, std::move(work)) {}

  // The same with at most `most_running` items running at once.
  OrderedWork(WorkerPool& pool, std::size_t count, std::size_t window, std::size_t most_running,
              std::function<T(std::size_t item, unsigned worker)> work)
      : PoolJob(pool, count, window, most_running), slots_(window), spent_by_(pool.size()), work_(std::move(work)) {
    join();
  }

  // The same on `threads` threads of its own.
  OrderedWork(std::size_t count, unsigned threads, std::size_t window,
              std::function<T(std::size_t item, unsigned worker)> work)
      : OwnedWorkerPool{std::make_unique<WorkerPool>(threads)},
        PoolJob(*OwnedWorkerPool::pool, count, window),
        slots_(window),
        spent_by_(pool_.size()),
        work_(std::move(work)) {
    join();
  }

  // Stops handing out items and waits for the jobs still running.
  ~OrderedWork() {
    std::unique_lock lock(pool_.mutex());
    pool_.remove(*this, lock);
  }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The result of the next item in order, once its job has finished. Call at most `count` times.
  T next() {
    std::unique_lock lock(pool_.mutex());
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
    const bool wake = pool_.should_wake(*this);
    lock.unlock();
    if (wake) pool_.wake_one();
    return result;
  }

  // Takes back a result the consumer is done with; a worker frees it, so that the consumer's
  // time goes to its own work. Kept by the consumer until its next call of next(), which hands
  // it over under the lock it takes anyway.
  void give_back(T spent) { given_.push_back(std::move(spent)); }

 private:
  void join() {
    std::lock_guard lock(pool_.mutex());
    pool_.add(*this);
  }

  void taken(unsigned worker) override { spent_by_[worker].swap(spent_); }

  void run(std::size_t item, unsigned worker) override {
    spent_by_[worker].clear();
    T result = work_(item, worker);
    std::lock_guard lock(pool_.mutex());
    slots_[item % window_] = std::move(result);
    if (item == consumed_) ready_.notify_one();  // the consumer waits for this item only
    finished();
  }

  std::condition_variable ready_;  // a slot was filled
  std::vector<std::optional<T>> slots_;
  std::vector<T> spent_;                  // given back, to be freed by the next worker that takes an item
  std::vector<std::vector<T>> spent_by_;  // what each pool thread took to free; its own outside the lock
  std::vector<T> given_;                  // the consumer's alone: given back since its last next()
  std::function<T(std::size_t, unsigned)> work_;
};

}  // namespace movane::project_index
