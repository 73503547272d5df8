#pragma once
// The app://localhost scheme that serves the embedded front end.
#include <webkit/webkit.h>

namespace movane::shell {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppPage = "app://localhost/index.html";

void register_app_scheme(WebKitWebContext* context);

}  // namespace movane::shell
