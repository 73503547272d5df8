#include "project_index/index_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "project_index/indexing_pass.h"

namespace movane::project_index {

std::atomic<bool> index_shutdown{false};

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(600);
constexpr auto kPeriodicPass = std::chrono::seconds(30);

bool folder_exists(const std::filesystem::path& root) {
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One cycle under the state's lock; false when the index's folder is gone.
bool run_cycle(IndexState& state, std::chrono::steady_clock::time_point& last_pass) {
  std::lock_guard lock(state.mutex);
  if (!folder_exists(state.root)) return false;
  bool pending;
  {
    std::lock_guard pending_lock(state.pending->mutex);
    pending = state.pending->needs_full || !state.pending->changed.empty();
  }
  const auto now = std::chrono::steady_clock::now();
  if ((pending && !state.status.error) || now - last_pass > kPeriodicPass) {
    (void)reconcile_index(state, false);
    last_pass = std::chrono::steady_clock::now();
  }
  return true;
}

void index_worker_thread(std::weak_ptr<IndexState> weak) {
  auto last_pass = std::chrono::steady_clock::now();
  for (;;) {
    if (index_shutdown.load()) return;
    std::shared_ptr<IndexState> state = weak.lock();
    if (!state) return;
    if (!run_cycle(*state, last_pass)) {
      // A folder that is gone ends its index instead of failing a pass every 30 s;
      // the registry is taken only after the state's lock was released.
      unregister_index(state.get());
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

void start_index_worker(const std::shared_ptr<IndexState>& state) {
  // std::thread throws when no thread can be made; uncaught, that ends the process.
  std::thread(index_worker_thread, std::weak_ptr<IndexState>(state)).detach();
}

namespace {

Status run_pass(IndexState& state, bool force) {
  std::set<std::filesystem::path> changed;
  bool needs_full;
  {
    std::lock_guard lock(state.pending->mutex);
    changed.swap(state.pending->changed);
    needs_full = state.pending->needs_full;
    state.pending->needs_full = false;
  }
  Status result = index_project_files(state, force || needs_full, changed);
  if (result.ok()) {
    state.status.error.reset();
  } else {
    state.status.error = result.error();
    std::lock_guard lock(state.pending->mutex);
    state.pending->needs_full = true;
  }
  return result;
}

}  // namespace

Status reconcile_index(IndexState& state, bool force) {
  // Closed when the replacement of a damaged file failed: try again.
  if (!state.connection.is_open()) return rebuild_index(state);
  Status result = run_pass(state, force);
  if (result.ok() || !state.connection.damaged()) return result;
  return rebuild_index(state);
}

Status rebuild_index(IndexState& state) {
  if (Status replaced = replace_index_database(state); !replaced.ok()) {
    state.status.error = replaced.error();
    return replaced;
  }
  return run_pass(state, true);
}

}  // namespace movane::project_index
