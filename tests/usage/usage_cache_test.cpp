/*
 * Checks when UsageCache reuses a stored snapshot and when it takes a new reading. The
 * single-threaded cases move a FakeClock by hand, so the thirty-second limit is tested to the
 * nanosecond without waiting. They pass read a callable that counts its own runs, and the count
 * shows whether a later read ran it or was served from the entry. The concurrent case uses a
 * default-built cache and real threads instead.
 */
#include "usage/usage_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace movane::usage {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The callable captures this, so the FakeClock must outlive the cache and stay at the same
  // address. In return, a change to now is seen at the cache's next look at the clock.
  UsageCache::Clock clock() {
    return [this] { return now; };
  }
};

// A reading that counts itself and stamps its snapshot with the count.
struct CountingReading {
  int calls = 0;
  std::function<UsageSnapshot()> fn() {
    return [this] {
      UsageSnapshot s;
      s.fetchedAt = ++calls;
      return s;
    };
  }
};

TEST(UsageCache, ReusesAReadingForLessThanThirtySeconds) {
  struct Case {
    std::chrono::nanoseconds age;
    bool force;
    int expected_calls;
  };
  // The limit is exclusive: 1 ns short of 30 s leaves the count at 1, exactly 30 s raises it to 2.
  // A forced read runs again even at age zero.
  std::vector<Case> cases{
      {0ms, false, 1}, {29900ms, false, 1}, {30000ms - 1ns, false, 1}, {30000ms, false, 2},
      {45s, false, 2}, {0ms, true, 2},      {-5s, false, 1},  // the clock went backwards: age zero
  };
  for (const auto& c : cases) {
    FakeClock clock;
    CountingReading reading;
    UsageCache cache(clock.clock());
    EXPECT_EQ(cache.read(false, reading.fn()).fetchedAt, 1);
    clock.now += c.age;
    auto second = cache.read(c.force, reading.fn());
    EXPECT_EQ(reading.calls, c.expected_calls) << c.age.count() << " force " << c.force;
    EXPECT_EQ(second.fetchedAt, c.expected_calls);
  }
}

TEST(UsageCache, AgeCountsFromTheEndOfTheReading) {
  FakeClock clock;
  UsageCache cache(clock.clock());
  int calls = 0;
  cache.read(false, [&] {
    ++calls;
    // The reading starts at 0 s and ends at 20 s, and the next read comes at 49 s. Counted from
    // the end the age is 29 s, so the entry is reused; counted from the start it would be 49 s and
    // calls would reach 2.
    clock.now += 20s;  // a slow reading
    return UsageSnapshot{};
  });
  clock.now += 29s;
  cache.read(false, [&] { return ++calls, UsageSnapshot{}; });
  EXPECT_EQ(calls, 1);
}

TEST(UsageCache, ForcedReadingReplacesTheEntry) {
  FakeClock clock;
  CountingReading reading;
  UsageCache cache(clock.clock());
  cache.read(false, reading.fn());
  clock.now += 1s;
  EXPECT_EQ(cache.read(true, reading.fn()).fetchedAt, 2);
  clock.now += 1s;
  // An unforced read still gives 2, so the forced result was stored and not merely returned.
  EXPECT_EQ(cache.read(false, reading.fn()).fetchedAt, 2);
  EXPECT_EQ(reading.calls, 2);
}

TEST(UsageCache, ErrorSnapshotsAreCachedLikeAnyOther) {
  FakeClock clock;
  UsageCache cache(clock.clock());
  int calls = 0;
  auto failing = [&] {
    ++calls;
    return error_usage_snapshot("Too many requests. Try again in a minute.");
  };
  auto first = cache.read(false, failing);
  clock.now += 29s;
  EXPECT_EQ(cache.read(false, failing), first);
  EXPECT_EQ(calls, 1);
}

TEST(UsageCache, ConcurrentCallsShareOneReading) {
  UsageCache cache;
  std::atomic<int> calls{0};
  auto slow = [&] {
    ++calls;
    // Keeps the first reading running while the other thread arrives. A thread that comes late
    // still finds a fresh entry, so the count is 1 either way.
    std::this_thread::sleep_for(200ms);
    UsageSnapshot s;
    s.fetchedAt = unix_millis_now();
    return s;
  };
  UsageSnapshot a, b;
  std::thread t1([&] { a = cache.read(false, slow); });
  std::thread t2([&] { b = cache.read(false, slow); });
  t1.join();
  t2.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(a, b);
}

TEST(UsageCache, TheThreeCachesAreDistinct) {
  EXPECT_NE(&codex_usage_cache(), &claude_usage_cache());
  EXPECT_NE(&codex_usage_cache(), &kiro_usage_cache());
  EXPECT_NE(&claude_usage_cache(), &kiro_usage_cache());
}

}  // namespace
}  // namespace movane::usage
