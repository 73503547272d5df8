#pragma once
// WebKit and GTK are single-threaded: everything that touches them runs on the main context.
#include <functional>

namespace movane::shell {

// Runs `fn` on the main thread: at once when called there, else queued in call order.
void on_main_thread(std::function<void()> fn);

bool is_main_thread();

}  // namespace movane::shell
