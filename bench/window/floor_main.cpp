// The memory floor: the least a GTK 4 + WebKitGTK window needs to show the front end.
// No backend, no bridge: one window, one web view, the built ui/dist files served from disk
// under the same app:// scheme. Prints "loaded <CLOCK_MONOTONIC ns>" once the page has loaded, and
// "painted <CLOCK_MONOTONIC ns> <page phases JSON>" once the page's first render has been painted
// (the same probe as the application's, waiting for any render); "mark <ns> <step>" at each
// start-up step the application marks too.
// Usage: movane-bench-floor <ui/dist folder>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "paint_probe.h"

namespace {

std::string dist;

const char* mime_type(const std::string& path) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
                {".woff2", "font/woff2"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
                {".ico", "image/x-icon"}};
  for (const auto& t : kTypes) {
    std::size_t n = std::strlen(t.ext);
    if (path.size() >= n && path.compare(path.size() - n, n, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents((dist + path).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_type(path));
  g_object_unref(stream);
}

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The same start-up steps as the application's marks.
void mark(const char* step) {
  std::printf("mark %lld %s\n", now_ns(), step);
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %lld\n", now_ns());
  std::fflush(stdout);
}

void on_painted(WebKitUserContentManager*, JSCValue* value, gpointer) {
  long long at = now_ns();
  char* text = jsc_value_to_string(value);
  std::printf("painted %lld %s\n", at, text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

void on_activate(GtkApplication* app, gpointer) {
  mark("activate");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-received::benchPainted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "benchPainted", nullptr);
  WebKitUserScript* probe =
      webkit_user_script_new(paint_probe_script("", "benchPainted").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, probe);
  webkit_user_script_unref(probe);
  mark("view");

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_default_size(window, 1280, 820);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_child(window, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  mark("navigation");
  gtk_window_present(window);
  mark("presented");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <ui/dist folder>\n", argv[0]);
    return 2;
  }
  mark("main");
  dist = argv[1];
  GtkApplication* app = gtk_application_new("com.halvernik.tarvix-agentic.bench-floor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect_after(app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { mark("gtk"); }), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
