#pragma once
// The native folder dialog, callable from any thread.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace movane::shell {

// The dialogs' parent; when it goes, every open dialog answers "cancelled".
void set_dialog_parent(GtkWindow* parent);

// Shows a select-folder dialog with `title` on the main thread and blocks until it is
// answered: the chosen folder, or nothing when cancelled.
std::optional<std::string> pick_folder(const std::string& title);

}  // namespace movane::shell
