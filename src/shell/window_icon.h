#pragma once
// The window icon: GTK 4 takes it from the icon theme by name, so the brand PNGs built into
// the executable join the default theme under the application identifier.
#include <gtk/gtk.h>

#include <string>

#include "platform/result.h"

namespace movane::shell {

// Adds the embedded icons to the display's theme and names `identifier` as the window's icon.
Status install_window_icon(GtkWindow* window, const std::string& identifier);

}  // namespace movane::shell
