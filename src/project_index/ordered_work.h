#pragma once
// Runs one job per item on the threads of a worker pool and hands the results back to a single
// consumer, in item order (so it can apply them exactly as a one-thread loop would) or in the
// order the items finish (so it never waits for one slow item while others are ready).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "project_index/worker_pool.h"

namespace movane::project_index {

// Holds the pool of an OrderedWork that has threads of its own; a base, so that it exists
// before the job joins the pool and goes only after the job has left it.
struct OwnedWorkerPool {
  std::unique_ptr<WorkerPool> pool;
};

// In which order the consumer takes the results.
enum class ResultOrder { items, finished };

template <class T>
class OrderedWork final : private OwnedWorkerPool, private PoolJob {
 public:
  // Runs work(item, worker) for item 0..count-1 on the pool's threads (worker is the pool
  // thread's number, 0..pool.size()-1, so each thread can keep its own tools). At most `window`
  // items are ahead of the consumer, which bounds the memory held by finished results.
  OrderedWork(WorkerPool& pool, std::size_t count, std::size_t window,
              std::function<T(std::size_t item, unsigned worker)> work)
      : OrderedWork(pool, count, window, ResultOrder::items, std::move(work)) {}

  // The same with the results taken in `order`: next() for item order, next_finished() for
  // the order the items finish (items are still handed to the threads in item order).
  OrderedWork(WorkerPool& pool, std::size_t count, std::size_t window, ResultOrder order,
              std::function<T(std::size_t item, unsigned worker)> work)
      : PoolJob(pool, count, window),
        order_(order),
        slots_(order == ResultOrder::items ? window : 0),
        spent_by_(pool.size()),
        work_(std::move(work)) {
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
    hand_over_given_back();
    std::optional<T>& slot = slots_[consumed_ % window_];
    ready_.wait(lock, [&] { return slot.has_value(); });
    T result = std::move(*slot);
    slot.reset();
    took_one();
    lock.unlock();
    if (wake_) pool_.wake_one();
    return result;
  }

  // The item that finished first of those not taken yet, and its result, once one has finished
  // (ResultOrder::finished only). Call at most `count` times.
  std::pair<std::size_t, T> next_finished() {
    std::unique_lock lock(pool_.mutex());
    hand_over_given_back();
    ready_.wait(lock, [&] { return !finished_.empty(); });
    std::pair<std::size_t, T> result = std::move(finished_.front());
    finished_.pop_front();
    took_one();
    lock.unlock();
    if (wake_) pool_.wake_one();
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

  // Under the lock.
  void hand_over_given_back() {
    if (spent_.empty()) {
      spent_.swap(given_);
    } else {
      for (T& spent : given_) spent_.push_back(std::move(spent));
    }
    given_.clear();
  }
  void took_one() {
    ++consumed_;
    wake_ = pool_.should_wake(*this);
  }

  void taken(unsigned worker) override { spent_by_[worker].swap(spent_); }

  void run(std::size_t item, unsigned worker) override {
    spent_by_[worker].clear();
    T result = work_(item, worker);
    std::lock_guard lock(pool_.mutex());
    if (order_ == ResultOrder::finished) {
      finished_.emplace_back(item, std::move(result));
      if (finished_.size() == 1) ready_.notify_one();
    } else {
      slots_[item % window_] = std::move(result);
      if (item == consumed_) ready_.notify_one();  // the consumer waits for this item only
    }
    finished();
  }

  const ResultOrder order_ = ResultOrder::items;
  std::condition_variable ready_;                   // a result was stored
  std::vector<std::optional<T>> slots_;             // ResultOrder::items: item i's in slot i % window
  std::deque<std::pair<std::size_t, T>> finished_;  // ResultOrder::finished: in the order they finished
  bool wake_ = false;                               // the consumer's alone, set under the lock
  std::vector<T> spent_;                            // given back, to be freed by the next worker that takes an item
  std::vector<std::vector<T>> spent_by_;            // what each pool thread took to free; its own outside the lock
  std::vector<T> given_;                            // the consumer's alone: given back since its last next()
  std::function<T(std::size_t, unsigned)> work_;
};

}  // namespace movane::project_index
