#pragma once
// Web views of the application's own pages: one web context with the app scheme, and the
// persistent website data (local storage) under the data directory.
#include <webkit/webkit.h>

#include "platform/result.h"

namespace movane::shell {

// Sets how the page's JavaScript engine collects garbage, for the web processes started from now
// on (they take it from this process's environment). Call while the process has one thread.
void configure_page_engine_for_process();

// The one web context; `automation` lets WebKitWebDriver drive it (test builds only).
WebKitWebContext* app_web_context(bool automation);

// Installs the page extension that carries channel messages into the page, for the one context.
// Call before the first view loads.
Status install_app_page_extension(bool automation);

// A new view with the shell's settings and persistent network session. WebKit hands a view
// controlled by automation an ephemeral session of its own instead.
WebKitWebView* new_app_web_view(bool automation);

}  // namespace movane::shell
