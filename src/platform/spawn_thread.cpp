/*
 * Hands work from any thread to one detached, never-ending thread and blocks the caller until it
 * has run. Jobs queue under one mutex and run one at a time in order of arrival.
 */
#include "platform/spawn_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/leaked.h"

namespace movane::platform {
namespace {

// Lives on the caller's stack; the queue's pointer stays valid because the caller waits for done.
struct Job {
  const std::function<void()>* work;
  bool done = false;
};

struct SpawnThread {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job*> jobs;
  std::thread::id id;

  SpawnThread() {
    std::thread thread([this] { loop(); });
    id = thread.get_id();
    thread.detach();
  }

  void loop() {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return !jobs.empty(); });
      Job* job = jobs.front();
      jobs.pop_front();
      // Unlocked during the work so other callers can queue meanwhile.
      lock.unlock();
      (*job->work)();
      lock.lock();
      job->done = true;
      // Callers and the loop share this condition variable, so all are woken and each rechecks its
      // own condition.
      cv.notify_all();
    }
  }
};

SpawnThread& spawn_thread() {
  static SpawnThread& thread = leaked<SpawnThread>();
  return thread;
}

}  // namespace

void run_on_spawn_thread(const std::function<void()>& work) {
  SpawnThread& t = spawn_thread();
  // Queuing from the spawning thread would make it wait for itself forever.
  if (std::this_thread::get_id() == t.id) {
    work();
    return;
  }
  Job job{&work};
  std::unique_lock lock(t.mu);
  t.jobs.push_back(&job);
  t.cv.notify_all();
  t.cv.wait(lock, [&] { return job.done; });
}

}  // namespace movane::platform
