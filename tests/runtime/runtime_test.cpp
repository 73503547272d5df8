#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/runtime.h"

namespace movane::testing {
namespace {

// Runs `job` on the blocking pool and waits for it to have run.
void run_and_wait(std::function<void()> job) {
  std::promise<void> ran;
  runtime::spawn_blocking(
      [&] {
        job();
        ran.set_value();
      },
      [] { FAIL() << "dropped"; });
  ran.get_future().wait();
}

TEST(BlockingPool, EveryWaitingJobGetsAThreadAndIdleThreadsAreReusedLastFirst) {
  // Four jobs that only finish together: each needs a thread of its own.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> first_four;
  std::promise<void> all_done[4];
  for (auto& done : all_done) {
    runtime::spawn_blocking(
        [&] {
          std::unique_lock lock(mu);
          first_four.insert(std::this_thread::get_id());
          ++arrived;
          cv.notify_all();
          cv.wait(lock, [&] { return arrived == 4; });
          lock.unlock();
          done.set_value();
        },
        [] {});
  }
  for (auto& done : all_done) done.get_future().wait();
  EXPECT_EQ(first_four.size(), 4u);

  // One job at a time then wakes one thread, the one that went idle last, so the same thread
  // keeps taking them (a second one only when a job came before its thread was idle again).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let all four go idle
  std::set<std::thread::id> later;
  for (int i = 0; i < 20; ++i) {
    run_and_wait([&] { later.insert(std::this_thread::get_id()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(later.size(), 2u);
  for (const auto& id : later) EXPECT_EQ(first_four.count(id), 1u) << "no thread is made while one is idle";
}

TEST(Runtime, RunAfterWaitsOnATimerNotOnAPoolThread) {
  const auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::duration> ran;
  runtime::run_after(std::chrono::milliseconds(100), [&] { ran.set_value(std::chrono::steady_clock::now() - start); });
  EXPECT_EQ(runtime::blocking_pool_busy(), 0u);
  auto waited = ran.get_future();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(waited.get(), std::chrono::milliseconds(100));
}

TEST(BlockingPool, RunBlockingAnswersOnTheRuntimeAndStoppedPoolDropsJobs) {
  std::promise<std::string> answer;
  runtime::run_blocking([] { return Result<std::string>(std::string("done")); },
                        [&](Result<std::string> r) { answer.set_value(r ? *r : r.error()); });
  EXPECT_EQ(answer.get_future().get(), "done");

  runtime::shutdown_blocking_pool();
  std::promise<std::string> cancelled;
  runtime::run_blocking([] { return Result<std::string>(std::string("ran")); },
                        [&](Result<std::string> r) { cancelled.set_value(r ? *r : r.error()); }, "never ran");
  EXPECT_EQ(cancelled.get_future().get(), "never ran");
  std::promise<void> dropped;
  runtime::spawn_blocking([] { ADD_FAILURE() << "ran after the pool stopped"; }, [&] { dropped.set_value(); });
  dropped.get_future().wait();
}

}  // namespace
}  // namespace movane::testing
