#pragma once
// The watcher of an open index: what it reports and how an event becomes pending changes.
#include <filesystem>
#include <memory>
#include <vector>

#include "project_index/index_state.h"

namespace movane::project_index {

enum class WatchKind { access, create, modify, remove, other };

struct WatchEvent {
  bool error = false;
  WatchKind kind = WatchKind::other;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
};

void on_index_watch_event(const std::filesystem::path& root, PendingChanges& pending, const WatchEvent& event);

// The recursive watcher of `root`, or null when it cannot be set up.
IndexWatcherHandle start_index_watcher(const std::filesystem::path& root, std::shared_ptr<PendingChanges> pending);

}  // namespace movane::project_index
