#pragma once
// One cache per usage meter: a reading is reused for 30 seconds unless a refresh is forced,
// and two callers never read at the same time.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "usage/usage_snapshot.h"

namespace movane::usage {

class UsageCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kReuseFor{30};

  // `clock` is the monotonic clock; tests hand in their own.
  explicit UsageCache(Clock clock = std::chrono::steady_clock::now);

  // Serves the entry when unforced and younger than 30 s; otherwise runs `reading` while
  // holding the lock (a second caller waits, then is served the fresh entry) and stores its
  // snapshot, whatever its outcome.
  UsageSnapshot read(bool force, const std::function<UsageSnapshot()>& reading);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point finished;
    UsageSnapshot snapshot;
  };
  Clock clock_;
  std::mutex lock_;
  std::optional<Entry> entry_;
};

UsageSnapshot read_usage_cached(UsageCache& cache, bool force, const std::function<UsageSnapshot()>& reading);

// The process-wide caches of the three meters.
UsageCache& codex_usage_cache();
UsageCache& claude_usage_cache();
UsageCache& kiro_usage_cache();

}  // namespace movane::usage
