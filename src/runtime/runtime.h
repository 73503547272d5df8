#pragma once
// The async runtime (a few worker threads running an Asio io_context) and its blocking pool,
// which grows on demand while jobs wait on locks, files, git or child processes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"

namespace movane::runtime {

// Runs `task` on one of the runtime's worker threads.
void spawn_async(std::function<void()> task);

// Runs `task` on one of the runtime's worker threads once `delay` has passed, holding no thread
// meanwhile.
void run_after(std::chrono::milliseconds delay, std::function<void()> task);

// Runs `job` on the blocking pool and hands its result to `done` on a runtime worker thread.
// A job that never ran (the runtime is shutting down) yields `cancelled_text`, or by default
// "task {n} was cancelled".
void run_blocking(std::function<Result<std::string>()> job, std::function<void(Result<std::string>)> done,
                  const char* cancelled_text = nullptr);

// Runs `job` on the blocking pool; the job hands its outcome on itself, so nothing is posted on
// its behalf. A job the pool never runs (it was shut down) is dropped, and `dropped` runs
// instead, on a runtime worker thread.
void spawn_blocking(std::function<void()> job, std::function<void()> dropped);

// How many of the pool's threads are running a job now.
std::size_t blocking_pool_busy();

// Stops taking jobs: later and still queued jobs are answered as cancelled.
void shutdown_blocking_pool();

}  // namespace movane::runtime
