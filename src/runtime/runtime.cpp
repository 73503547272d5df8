#include "runtime/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/runtime_asio.h"

namespace movane::runtime {
namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kIdleRetire = std::chrono::seconds(10);

class Runtime {
 public:
  Runtime() : guard_(boost::asio::make_work_guard(io_)) {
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
  std::function<void()> run;
  std::function<void()> dropped;
};

void post_to_runtime(std::function<void()> task) { boost::asio::post(runtime().io(), std::move(task)); }

// Each job goes straight to one thread: the one that went idle last (its stack and caches are
// warm), else a new one. So a job wakes exactly one thread, and threads beyond what the load
// needs stay idle long enough to retire.
class BlockingPool {
 public:
  void submit(Job job) {
    std::unique_lock lock(mu_);
    if (stopped_) {
      lock.unlock();
      post_to_runtime(std::move(job.dropped));
      return;
    }
    if (!idle_.empty()) {
      Idle* idle = idle_.back();
      idle_.pop_back();
      idle->job = std::move(job);
      idle->wake.notify_one();  // under the lock: the idle record lives on that thread's stack
      return;
    }
    if (threads_ < kMaxBlockingThreads) {
      ++threads_;
      lock.unlock();
      std::thread([this, job = std::move(job)]() mutable { worker(std::move(job)); }).detach();
      return;
    }
    queue_.push_back(std::move(job));  // every thread is busy: the next one to finish takes it
  }

  void stop() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      dropped.swap(queue_);
      for (Idle* idle : idle_) idle->wake.notify_one();
      idle_.clear();
    }
    for (auto& job : dropped) post_to_runtime(std::move(job.dropped));
  }

  std::uint64_t next_number() { return ++counter_; }

  std::size_t busy() {
    std::lock_guard lock(mu_);
    return threads_ - idle_.size();
  }

 private:
  struct Idle {
    std::condition_variable wake;
    std::optional<Job> job;
  };

  void worker(Job job) {
    while (true) {
      job.run();
      job = {};  // what the job captured goes before the thread waits again
      std::unique_lock lock(mu_);
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        continue;
      }
      if (stopped_) break;
      Idle me;
      idle_.push_back(&me);
      const bool handed = me.wake.wait_for(lock, kIdleRetire, [&] { return me.job.has_value() || stopped_; });
      if (!handed || !me.job) {
        std::erase(idle_, &me);
        break;
      }
      job = std::move(*me.job);
    }
    std::lock_guard lock(mu_);
    --threads_;
  }

  std::mutex mu_;
  std::vector<Idle*> idle_;  // most recently idle last
  std::deque<Job> queue_;    // only while every one of the threads is busy
  std::size_t threads_ = 0;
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

void run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime().io(), delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

void spawn_blocking(std::function<void()> job, std::function<void()> dropped) {
  pool().submit(Job{std::move(job), std::move(dropped)});
}

void run_blocking(std::function<Result<std::string>()> job, std::function<void(Result<std::string>)> done,
                  const char* cancelled_text) {
  const std::uint64_t number = pool().next_number();
  auto shared_done = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  spawn_blocking(
      [job = std::move(job), shared_done] {
        post_to_runtime([shared_done, r = job()]() mutable { (*shared_done)(std::move(r)); });
      },
      [shared_done, number, cancelled_text] {
        if (cancelled_text) return (*shared_done)(fail(cancelled_text));
        (*shared_done)(fail("task " + std::to_string(number) + " was cancelled"));
      });
}

std::size_t blocking_pool_busy() { return pool().busy(); }

void shutdown_blocking_pool() { pool().stop(); }

}  // namespace movane::runtime
