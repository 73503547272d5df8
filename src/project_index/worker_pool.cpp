#include "project_index/worker_pool.h"

#include <sched.h>

#include <algorithm>

namespace movane::project_index {

void PoolJob::finished() {
  --running_;
  if (stopping_ && running_ == 0) idle_.notify_all();
}

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(std::max(1u, threads));
  for (unsigned w = 0; w < std::max(1u, threads); ++w) threads_.emplace_back([this, w] { run(w); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: a pass still running at exit must not find its threads gone.
  static WorkerPool* const pool = new WorkerPool(usable_processors());
  return *pool;
}

void WorkerPool::add(PoolJob& job) {
  jobs_.push_back(&job);
  if (waiting_ > 0) room_.notify_all();
}

void WorkerPool::remove(PoolJob& job, std::unique_lock<std::mutex>& lock) {
  job.stopping_ = true;
  job.idle_.wait(lock, [&] { return job.running_ == 0; });
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
}

bool WorkerPool::should_wake(const PoolJob& job) const {
  return waiting_ > 0 && job.has_room() && job.handed_ - job.consumed_ <= job.window_ / 2;
}

// The oldest job with room: passes started one after another finish one after another, each no
// later than it would alone after the ones before it, and a pass whose writer is the slower side
// leaves the threads it cannot use to the next.
PoolJob* WorkerPool::next_ready() {
  for (PoolJob* job : jobs_)
    if (job->has_room()) return job;
  return nullptr;
}

void WorkerPool::run(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    PoolJob* job = nullptr;
    ++waiting_;
    room_.wait(lock, [&] { return stopping_ || (job = next_ready()) != nullptr; });
    --waiting_;
    if (!job) return;
    const std::size_t item = job->handed_++;
    ++job->running_;
    job->taken(worker);
    // The next sleeping thread, while there is more to do.
    const bool more = waiting_ > 0 && std::any_of(jobs_.begin(), jobs_.end(), [](PoolJob* j) { return j->has_room(); });
    lock.unlock();
    if (more) room_.notify_one();
    job->run(item, worker);  // takes the lock to store its result; the job may be gone after it
    lock.lock();
  }
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace movane::project_index
