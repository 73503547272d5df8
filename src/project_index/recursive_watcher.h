#pragma once
// A recursive inotify watcher: every folder below the root is watched, new folders as
// they appear; lost events are reported as a rescan. Stops when destroyed.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/result.h"
#include "project_index/index_watcher.h"

namespace movane::project_index {

class RecursiveWatcher {
 public:
  using Callback = std::function<void(const WatchEvent&)>;
  // Which sub-folders to watch (by name); a folder refused here is not entered.
  using FolderFilter = std::function<bool(std::string_view name)>;

  static Result<std::unique_ptr<RecursiveWatcher>> start(const std::filesystem::path& root, FolderFilter filter,
                                                         Callback callback);
  struct Impl;
  explicit RecursiveWatcher(std::unique_ptr<Impl> impl);  // through start() only
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace movane::project_index
