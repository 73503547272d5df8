#pragma once
// Keeping an open index fresh: the watcher callback, the worker thread and the single
// entry to the indexing pass.
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/result.h"
#include "project_index/index_state.h"

namespace movane::project_index {

// Set once at application exit; every worker ends at its next cycle.
extern std::atomic<bool> index_shutdown;

enum class WatchKind { access, create, modify, remove, other };

struct WatchEvent {
  bool error = false;
  WatchKind kind = WatchKind::other;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
};

void on_index_watch_event(const std::filesystem::path& root, PendingChanges& pending,
                          const WatchEvent& event);

// The recursive watcher of `root`, or null when it cannot be set up.
IndexWatcherHandle start_index_watcher(const std::filesystem::path& root,
                                                  std::shared_ptr<PendingChanges> pending);

// Starts the detached worker thread holding only a weak reference to the state.
void start_index_worker(const std::shared_ptr<IndexState>& state);

// Drops the registry entry only while it still holds this very state.
void unregister_index(const IndexState* state);

// Runs a pass with what the watcher saw; the caller holds `state.mutex`.
Status reconcile_index(IndexState& state, bool force);

}  // namespace movane::project_index
