#include "project_index/index_watch.h"

namespace movane::project_index {

class IndexWatcher {};

void IndexWatcherDeleter::operator()(IndexWatcher* watcher) const { delete watcher; }

IndexWatcherHandle start_index_watcher(const std::filesystem::path&,
                                                  std::shared_ptr<PendingChanges>) {
  return nullptr;
}

void on_index_watch_event(const std::filesystem::path&, PendingChanges&, const WatchEvent&) {}

}  // namespace movane::project_index
