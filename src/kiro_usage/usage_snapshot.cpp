#include "kiro_usage/usage_snapshot.h"

#include "codex/usage_cache.h"
#include "kiro_usage/kiro_usage.h"

namespace movane::kiro_usage {

KiroUsageSnapshot kiro_usage_stopped_snapshot() {
  return error_snapshot("Kiro usage check stopped. Press Refresh to try again.");
}

std::string kiro_usage(bool force) {
  return write_usage_snapshot(codex::read_usage_cached(codex::kiro_usage_cache(), force, [] { return read_kiro_usage(); }));
}

}  // namespace movane::kiro_usage
