#pragma once
// Who hears that update_store put a change in place: one watcher, set once at start-up, told on
// the changing thread after the store's lock is released, so it may take its own (leaf) lock but
// must not wait.
namespace movane::store {

using ChangeWatcher = void (*)();

// Sets the watcher; a later call replaces it.
void watch_changes_put_in_place(ChangeWatcher watcher);

namespace detail {
void tell_change_put_in_place();

// Declared before update_store's lock, so that it tells the watcher after the lock is gone.
struct ChangeNotice {
  bool made = false;
  ~ChangeNotice() {
    if (made) tell_change_put_in_place();
  }
};
}  // namespace detail

}  // namespace movane::store
