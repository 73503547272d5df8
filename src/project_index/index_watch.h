#pragma once
// Keeping an open index fresh: the worker thread and the single entry to the indexing pass.
#include <atomic>
#include <memory>

#include "platform/result.h"
#include "project_index/index_state.h"

namespace movane::project_index {

// Set once at application exit; every worker ends at its next cycle.
extern std::atomic<bool> index_shutdown;

// Starts the detached worker thread holding only a weak reference to the state.
void start_index_worker(const std::shared_ptr<IndexState>& state);

// Runs a pass with what the watcher saw; the caller holds `state.mutex`. A pass that finds the
// database damaged replaces it and builds the index again.
Status reconcile_index(IndexState& state, bool force);

// Builds the index again in a new, empty database file; the caller holds `state.mutex`.
Status rebuild_index(IndexState& state);

// Runs `query` (giving a Result) on the locked, reconciled state; when it finds the database
// damaged, the index is built again and the query asked once more.
template <class Query>
auto query_index(IndexState& state, const Query& query) -> decltype(query()) {
  auto answer = query();
  if (answer.ok() || !state.connection.damaged()) return answer;
  TRY(rebuild_index(state));
  return query();
}

}  // namespace movane::project_index
