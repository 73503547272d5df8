/*
 * Answers from a stored snapshot while it is fresh and otherwise runs the caller's reading and
 * stores the result. Each cache has its own lock, held through the reading, so a slow meter does
 * not delay the others.
 */
#include "usage/usage_cache.h"
#include "platform/leaked.h"

namespace movane::usage {

UsageCache::UsageCache(Clock clock) : clock_(std::move(clock)) {}

UsageSnapshot UsageCache::read(bool force, const std::function<UsageSnapshot()>& reading) {
  // `reading` must not call read on the same cache, since this thread already holds the lock.
  std::lock_guard<std::mutex> guard(lock_);
  if (!force && entry_) {
    auto age = clock_() - entry_->finished;
    if (age < age.zero()) age = age.zero();  // the clock went backwards
    // The limit is exclusive: at exactly 30 seconds a new reading runs.
    if (age < kReuseFor) return entry_->snapshot;
  }
  UsageSnapshot snapshot = reading();
  // The clock is read after the reading ends, so the time it took does not shorten the reuse
  // period.
  entry_ = Entry{clock_(), snapshot};
  return snapshot;
}

UsageSnapshot read_usage_cached(UsageCache& cache, bool force, const std::function<UsageSnapshot()>& reading) {
  return cache.read(force, reading);
}

UsageCache& codex_usage_cache() {
  static UsageCache& cache = platform::leaked<UsageCache>();
  return cache;
}

UsageCache& claude_usage_cache() {
  static UsageCache& cache = platform::leaked<UsageCache>();
  return cache;
}

UsageCache& kiro_usage_cache() {
  static UsageCache& cache = platform::leaked<UsageCache>();
  return cache;
}

}  // namespace movane::usage
