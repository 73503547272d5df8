#pragma once
// The one window "main": a frameless GTK window holding the web view.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "platform/result.h"

namespace movane::app_context {
struct AppContext;
}

namespace movane::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window from the context's settings, with `view` as its only child.
MainWindow create_main_window(GtkApplication* app, const app_context::AppContext& context, WebKitWebView* view);

// Answers one window operation of the page ({op, ...} JSON text) with JSON text.
Result<std::string> window_operation(GtkWindow* window, const std::string& message);

}  // namespace movane::shell
