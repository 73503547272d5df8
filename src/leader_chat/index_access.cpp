/*
 * Lends a folder's index to a callback through the IndexView interface. The index is opened,
 * locked and reconciled in that order, and the lock is held until the callback returns, so paths,
 * sources and status come from one locked state.
 */
#include "leader_chat/index_access.h"

#include <mutex>

#include "project_index/file_rules.h"
#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/safe_read.h"

namespace movane::leader_chat {
namespace {

class LockedIndexView : public IndexView {
 public:
  explicit LockedIndexView(project_index::IndexState& state) : state_(state) {}
  Result<std::vector<std::string>> indexed_paths() override {
    return project_index::query_index(state_, [&]() -> Result<std::vector<std::string>> {
      auto statement = TRY(state_.connection.prepare("SELECT path FROM files ORDER BY path"));
      std::vector<std::string> paths;
      while (TRY(statement.step())) paths.push_back(statement.column_text(0));
      return paths;
    });
  }
  Result<std::optional<std::string>> read_source(const std::string& path) override {
    return project_index::read_indexed_source(state_.root, path);
  }
  nlohmann::json status_value() override { return project_index::index_status_to_value(state_.status); }

 private:
  project_index::IndexState& state_;
};

}  // namespace

// The returned status covers opening and reconciling; the callback returns nothing, so it must
// carry its own results and errors out through captures.
Status with_reconciled_project_index(const std::string& folder, const std::function<void(IndexView&)>& use) {
  auto state = TRY(project_index::open_project_index(folder));
  std::lock_guard lock(state->mutex);
  TRY(project_index::reconcile_index(*state, false));
  // The view holds a mere reference to the state and ends with this call, so the callback must not
  // keep it.
  LockedIndexView view(*state);
  use(view);
  return {};
}

}  // namespace movane::leader_chat
