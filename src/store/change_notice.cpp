/*
 * Keeps the one watcher in an atomic function pointer, so setting and calling it need no lock;
 * while none is set, telling does nothing.
 */
#include "store/change_notice.h"

#include <atomic>

namespace movane::store {
namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
std::atomic<ChangeWatcher>& watcher_cell() {
  static std::atomic<ChangeWatcher> cell{nullptr};
  return cell;
}

}  // namespace

void watch_changes_put_in_place(ChangeWatcher watcher) { watcher_cell().store(watcher); }

namespace detail {
void tell_change_put_in_place() {
  if (auto watcher = watcher_cell().load()) watcher();
}
}  // namespace detail

}  // namespace movane::store
