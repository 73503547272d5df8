/*
 * Runs short callbacks on a shared io_context and blocking jobs on a separate pool that grows on
 * demand. run_blocking numbers a job and submits it; a worker runs it without the lock, and its
 * done callback is then posted to the io_context, so callbacks do not run on the worker. The
 * pool's mutex guards the queue, the thread counts and the stop flag. After
 * shutdown_blocking_pool, queued and new jobs finish as cancelled, while jobs already running
 * still deliver their own result.
 */
#include "lib/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/runtime_asio.h"

namespace movane::lib {
namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kIdleRetire = std::chrono::seconds(10);

class Runtime {
 public:
  Runtime() : guard_(boost::asio::make_work_guard(io_)) {
    // hardware_concurrency may return 0, so at least two threads run; the work guard keeps run()
    // from returning while nothing is queued.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) std::thread([this] { io_.run(); }).detach();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
};

Runtime& runtime() {
  // Leaked on purpose: detached workers may still use it while the process exits.
  static Runtime& rt = *std::make_unique<Runtime>().release();
  return rt;
}

struct Job {
  std::uint64_t number;
  std::function<Result<std::string>()> work;
  std::function<void(Result<std::string>)> done;
  const char* cancelled_text = nullptr;
};

class BlockingPool {
 public:
  void submit(Job job) {
    std::unique_lock lock(mu_);
    if (stopped_) {
      lock.unlock();
      // Moving a job copies its number and cancelled_text, so cancelled(job) reads the right
      // values whichever argument is evaluated first.
      finish(std::move(job), cancelled(job));
      return;
    }
    // idle_ still counts workers that were notified but have not woken, so the queue length is
    // compared with it: with one idle worker, a second job queued before it wakes gives 2 > 1 and
    // starts a thread.
    queue_.push_back(std::move(job));
    // Every queued job needs a free thread, or long polls would hold up short jobs.
    if (queue_.size() > idle_ && threads_ < kMaxBlockingThreads) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

  void stop() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
    for (auto& job : dropped) finish(std::move(job), cancelled(job));
  }

  std::uint64_t next_number() { return ++counter_; }

 private:
  static Result<std::string> cancelled(const Job& job) {
    if (job.cancelled_text) return fail(job.cancelled_text);
    return fail("task " + std::to_string(job.number) + " was cancelled");
  }

  static void finish(Job job, Result<std::string> result) {
    boost::asio::post(runtime().io(), [done = std::move(job.done), r = std::move(result)]() mutable { done(std::move(r)); });
  }

  void worker() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      // The predicate is checked before waiting and again on timeout, so a job queued while the
      // workers were busy is picked up, and a timeout retires a worker only if the queue is empty.
      bool woke = cv_.wait_for(lock, kIdleRetire, [this] { return !queue_.empty() || stopped_; });
      --idle_;
      if (!woke || (stopped_ && queue_.empty())) {
        --threads_;
        return;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      auto result = job.work();
      finish(std::move(job), std::move(result));
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopped_ = false;
  std::atomic<std::uint64_t> counter_{0};
};

BlockingPool& pool() {
  static BlockingPool& p = *std::make_unique<BlockingPool>().release();
  return p;
}

}  // namespace

boost::asio::io_context& async_io_context() { return runtime().io(); }

void spawn_async(std::function<void()> task) { boost::asio::post(runtime().io(), std::move(task)); }

void run_blocking(std::function<Result<std::string>()> job, std::function<void(Result<std::string>)> done,
                  const char* cancelled_text) {
  auto& p = pool();
  p.submit(Job{p.next_number(), std::move(job), std::move(done), cancelled_text});
}

void shutdown_blocking_pool() { pool().stop(); }

}  // namespace movane::lib
