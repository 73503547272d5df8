/*
 * Hands closures to GLib's default main context, boxed on the heap to pass through its C callback.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace movane::shell {

void on_main_thread(std::function<void()> fn) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes this a single run; the destroy callback then frees the box.
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace movane::shell
