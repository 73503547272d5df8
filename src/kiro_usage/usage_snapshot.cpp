/*
 * Gives the usage reading as text, handing the cache read_kiro_usage as its way to get a new one,
 * with force passed on.
 */
#include "kiro_usage/usage_snapshot.h"

#include "usage/usage_cache.h"
#include "kiro_usage/kiro_usage.h"

namespace movane::kiro_usage {

KiroUsageSnapshot kiro_usage_stopped_snapshot() {
  return error_snapshot("Kiro usage check stopped. Press Refresh to try again.");
}

std::string kiro_usage(bool force) {
  return write_usage_snapshot(
      usage::read_usage_cached(usage::kiro_usage_cache(), force, [] { return read_kiro_usage(); }));
}

}  // namespace movane::kiro_usage
