#pragma once
// What a command answered last for each project, kept so that a poll of unchanged records is
// neither copied out of the store nor written again. Its lock is taken only while no store lock
// is held (the store lock stays innermost).
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace movane::store {

template <class T>
class KeptPerProject {
 public:
  std::optional<T> find(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(project_id);
    if (it == kept_.end()) return std::nullopt;
    return it->second;
  }

  // Runs `change` on the project's slot (made on first use) under the lock.
  template <class F>
  auto update(const std::string& project_id, F&& change) {
    std::lock_guard lock(mutex_);
    return change(kept_[project_id]);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, T> kept_;
};

}  // namespace movane::store
