#pragma once
// Every child is forked on one thread that lives as long as the process: the kernel sends a
// child's parent-death signal when the thread that forked it ends, and pool threads retire.
#include <functional>

namespace movane::platform {

// Runs `work` on the spawning thread and waits for it; on that thread itself it runs inline.
void run_on_spawn_thread(const std::function<void()>& work);

}  // namespace movane::platform
