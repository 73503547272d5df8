#include "project_index/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "project_index/index_state.h"
#include "project_index/indexing_pass.h"
#include "project_index/ordered_work.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

// Many consumers at once on one pool: each gets its own results in order, and no more items run
// at once, on no more threads, than the pool has.
TEST(WorkerPool, ConsumersAtOnceShareItsThreadsAndGetTheirOwnResultsInOrder) {
  constexpr unsigned kThreads = 3, kConsumers = 8;
  constexpr std::size_t kItems = 300;
  pi::WorkerPool pool(kThreads);
  std::atomic<int> running{0}, most_running{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<bool> in_order{true};
  std::vector<std::thread> consumers;
  for (unsigned c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&, c] {
      pi::OrderedWork<std::size_t> work(pool, kItems, 8, [&](std::size_t item, unsigned worker) {
        EXPECT_LT(worker, kThreads);
        const int now = ++running;
        int seen = most_running.load();
        while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds((item * 7919 + c * 31) % 200));
        --running;
        return item * kConsumers + c;
      });
      for (std::size_t i = 0; i < kItems; ++i)
        if (work.next() != i * kConsumers + c) in_order = false;
    });
  for (std::thread& t : consumers) t.join();
  EXPECT_TRUE(in_order);
  EXPECT_LE(most_running.load(), static_cast<int>(kThreads));
  EXPECT_GE(most_running.load(), 2);
  EXPECT_LE(threads.size(), kThreads);
}

// A consumer that gives up early leaves the pool serving the others.
TEST(WorkerPool, AConsumerLeavingEarlyLeavesThePoolToTheOthers) {
  pi::WorkerPool pool(2);
  std::atomic<std::size_t> ran{0};
  {
    pi::OrderedWork<int> abandoned(pool, 100000, 16, [&](std::size_t, unsigned) {
      ++ran;
      return 1;
    });
    EXPECT_EQ(abandoned.next(), 1);
  }
  EXPECT_LE(ran.load(), 1u + 16u);
  pi::OrderedWork<int> later(pool, 50, 4, [](std::size_t item, unsigned) { return static_cast<int>(item); });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(later.next(), i);
}

// The job that joined first is served first while it has room: first passes started one after
// another finish in that order.
TEST(WorkerPool, TheOldestJobWithRoomIsServedFirst) {
  pi::WorkerPool pool(1);
  std::mutex mutex;
  std::vector<char> order;
  std::atomic<bool> second_joined{false};
  auto record = [&](char job) {
    std::lock_guard lock(mutex);
    order.push_back(job);
  };
  pi::OrderedWork<int> first(pool, 40, 64, [&](std::size_t, unsigned) {
    while (!second_joined) std::this_thread::yield();  // both jobs wait for the one thread
    record('a');
    return 0;
  });
  pi::OrderedWork<int> second(pool, 40, 64, [&](std::size_t, unsigned) {
    record('b');
    return 0;
  });
  second_joined = true;
  for (int i = 0; i < 40; ++i) {
    (void)first.next();
    (void)second.next();
  }
  ASSERT_EQ(order.size(), 80u);
  EXPECT_EQ(std::string(order.begin(), order.end()), std::string(40, 'a') + std::string(40, 'b'));
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Passes of many indexes at once prepare their files on the one shared pool: the process never
// holds more threads than the passes' own and the pool's.
TEST(WorkerPool, PassesAtOnceShareOnePoolOfThreads) {
  constexpr int kPasses = 6;
  TempDir dir;
  std::vector<std::shared_ptr<pi::IndexState>> states;
  for (int p = 0; p < kPasses; ++p) {
    const fs::path root = dir / ("project" + std::to_string(p));
    for (int i = 0; i < 300; ++i)
      write_file(
          root / ("src/m" + std::to_string(i) + ".ts"),
          "export function f" + std::to_string(i) + "(a: number) {\n  return a * " + std::to_string(p) + ";\n}\n");
    auto made = pi::make_index_state(root, dir / ("index" + std::to_string(p) + ".sqlite"));
    ASSERT_TRUE(made.ok()) << made.error();
    states.push_back(*made);
  }
  (void)pi::WorkerPool::shared();  // started before the count below
  const std::size_t before = threads_of_this_process();
  std::atomic<bool> done{false};
  std::size_t most = 0;
  std::thread sampler([&] {
    while (!done) most = std::max(most, threads_of_this_process());
  });
  std::vector<std::thread> passes;
  std::atomic<int> failed{0};
  for (auto& state : states)
    passes.emplace_back([&, state] {
      std::lock_guard lock(state->mutex);
      if (!pi::index_project_files(*state, true, {}).ok()) ++failed;
    });
  for (std::thread& t : passes) t.join();
  done = true;
  sampler.join();
  EXPECT_EQ(failed.load(), 0);
  for (auto& state : states) EXPECT_EQ(state->status.files, 300u);
  // The sampler, the passes' own threads, and at most one helper of each (the write-back of a
  // first build, the read of the stored rows).
  EXPECT_LE(most, before + 1 + 3 * kPasses);
}

}  // namespace
