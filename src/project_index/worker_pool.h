#pragma once
// Threads shared by every indexing pass of the process. Twelve first passes at once used to start
// a thread per core each; now they take turns on one set of threads, so the machine is never
// asked for more preparing than it has processors.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace movane::project_index {

class WorkerPool;

// One client's items, as the pool sees them. Its members are guarded by the pool's mutex.
class PoolJob {
 public:
  PoolJob(WorkerPool& pool, std::size_t count, std::size_t window) : pool_(pool), count_(count), window_(window) {}
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

 protected:
  ~PoolJob() = default;
  // Runs item `item` on pool thread `worker`; called without the lock, and must take the pool's
  // lock to store its result and call finished() under it.
  virtual void run(std::size_t item, unsigned worker) = 0;
  // Under the lock, when `worker` has just taken an item of this job.
  virtual void taken(unsigned worker) = 0;

  // An item may be handed out: fewer than `window` results are handed out and not yet consumed.
  bool has_room() const { return !stopping_ && handed_ < count_ && handed_ < consumed_ + window_; }
  // Under the lock, once the result of a run is stored.
  void finished();

  WorkerPool& pool_;
  const std::size_t count_;
  const std::size_t window_;
  std::size_t handed_ = 0;    // next item to give a thread
  std::size_t consumed_ = 0;  // results the consumer has taken
  std::size_t running_ = 0;   // items being run right now
  bool stopping_ = false;
  std::condition_variable idle_;  // running_ reached 0 while stopping

  friend class WorkerPool;
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Stops the threads once they have finished their items; no job may still be registered.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process's pool: one thread per processor this process may run on, started on first use
  // and kept until the process ends.
  static WorkerPool& shared();

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  std::mutex& mutex() { return mutex_; }
  // Under the lock: a job joins or leaves (leaving waits for its running items).
  void add(PoolJob& job);
  void remove(PoolJob& job, std::unique_lock<std::mutex>& lock);
  // Under the lock, after a consumer freed room in `job`'s window: wakes a sleeping thread once
  // half of it is free (a wake costs the consumer a system call, and often its processor).
  bool should_wake(const PoolJob& job) const;
  void wake_one() { room_.notify_one(); }

 private:
  void run(unsigned worker);
  PoolJob* next_ready();

  std::mutex mutex_;
  std::condition_variable room_;  // an item became available, or the pool stops
  std::vector<PoolJob*> jobs_;    // in the order they joined
  unsigned waiting_ = 0;          // threads asleep until an item is available
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

// Processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors();

}  // namespace movane::project_index
