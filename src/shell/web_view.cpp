#include "shell/web_view.h"

#include <cstdlib>
#include <string>

#include "app_context/app_context.h"
#include "app/startup.h"
#include "shell/page_extension_file.h"
#include "shell/scheme.h"

namespace movane::shell {
namespace {

WebKitNetworkSession* app_network_session() {
  static WebKitNetworkSession* const session = [] {
    auto resolved = app::resolve_data_dir();
    if (!resolved) return webkit_network_session_new_ephemeral();
    std::string dir = resolved->string();
    g_mkdir_with_parents(dir.c_str(), 0700);
    std::string data = dir + "/webview";
    std::string cache = data + "/cache";
    g_mkdir_with_parents(data.c_str(), 0700);
    return webkit_network_session_new(data.c_str(), cache.c_str());
  }();
  return session;
}

}  // namespace

// JavaScriptCore sizes a collection cycle from the machine's memory, so on a machine with plenty
// the page let a flooding terminal's garbage grow by 200-400 MB between collections. A cycle
// of at most 64 MiB allocated holds the web process within about 100 MB of idle during a flood,
// and the emulator parses faster in the smaller heap. A value the user set stays.
void configure_page_engine_for_process() { ::setenv("JSC_gcMaxHeapSize", "67108864", 0); }

Status install_app_page_extension(bool automation) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = TRY(write_page_extension(TRY(app::resolve_data_dir()), runtime_dir ? runtime_dir : ""));
  WebKitWebContext* context = app_web_context(automation);
  webkit_web_context_set_web_process_extensions_directory(context, folder.c_str());
  webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  return {};
}

WebKitWebContext* app_web_context(bool automation) {
  static WebKitWebContext* const context = [automation] {
    WebKitWebContext* c = webkit_web_context_new();
    register_app_scheme(c);
    if (automation) webkit_web_context_set_automation_allowed(c, TRUE);
    return c;
  }();
  return context;
}

WebKitWebView* new_app_web_view(bool automation) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_web_context(automation), "network-session",
                                   app_network_session(), "user-content-manager", manager, "settings", settings,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  return view;
}

}  // namespace movane::shell
