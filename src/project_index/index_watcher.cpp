/*
 * Turns file system events below a project root into pending work: a set of changed paths, or a
 * flag asking for a full pass when an event cannot be pinned to paths. The watcher's callback
 * shares ownership of that pending state, so it stays alive as long as the callback does, and
 * changes it only under its mutex.
 */
#include "project_index/index_watcher.h"

#include "project_index/file_rules.h"
#include "project_index/recursive_watcher.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPendingPaths = 4096;

// The part of `path` below `root`, "/"-separated; nullopt when it is not below it.
std::optional<std::string> relative_below(const fs::path& root, const fs::path& path) {
  auto a = root.begin(), b = path.begin();
  for (; a != root.end(); ++a, ++b) {
    // A root with a trailing slash ends in an empty component that matches nothing in `path`: for
    // "/p/" and "/p/src/a.ts" the walk stops here with `b` at "src", giving "src/a.ts".
    if (a->empty() && std::next(a) == root.end()) break;
    if (b == path.end() || *a != *b) return std::nullopt;
  }
  std::string out;
  for (; b != path.end(); ++b) {
    if (b->empty()) continue;
    if (!out.empty()) out.push_back('/');
    out += b->string();
  }
  return out;
}

bool starts_with_git(std::string_view relative) { return relative == ".git" || relative.starts_with(".git/"); }

}  // namespace

class IndexWatcher {
 public:
  explicit IndexWatcher(std::unique_ptr<RecursiveWatcher> watcher) : watcher_(std::move(watcher)) {}

 private:
  std::unique_ptr<RecursiveWatcher> watcher_;
};

void IndexWatcherDeleter::operator()(IndexWatcher* watcher) const { std::unique_ptr<IndexWatcher> owned(watcher); }

IndexWatcherHandle start_index_watcher(const fs::path& root, std::shared_ptr<PendingChanges> pending) {
  auto watcher = RecursiveWatcher::start(
      root, [](std::string_view name) { return !is_excluded_index_path(name); },
      [root, pending](const WatchEvent& event) { on_index_watch_event(root, *pending, event); });
  if (!watcher.ok()) return nullptr;
  return IndexWatcherHandle(std::make_unique<IndexWatcher>(std::move(*watcher)).release());
}

void on_index_watch_event(const fs::path& root, PendingChanges& pending, const WatchEvent& event) {
  std::lock_guard lock(pending.mutex);
  if (event.error) {
    pending.needs_full = true;
    return;
  }
  if (event.kind == WatchKind::access) return;
  // The size is tested before an event's paths go in, so one event can carry the set past the
  // limit; the next one swaps it for a full pass.
  if (event.rescan || event.paths.empty() || pending.changed.size() > kMaxPendingPaths) {
    pending.needs_full = true;
    pending.changed.clear();
    return;
  }
  for (const fs::path& path : event.paths) {
    const auto relative = relative_below(root, path);
    if (!relative) continue;
    // Paths under .git count whatever the exclusion rule says.
    if (starts_with_git(*relative) || !is_excluded_index_path(*relative)) pending.changed.insert(path);
  }
}

}  // namespace movane::project_index
