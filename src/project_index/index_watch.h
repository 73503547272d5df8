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

// Runs a pass with what the watcher saw; the caller holds `state.mutex`.
Status reconcile_index(IndexState& state, bool force);

}  // namespace movane::project_index
