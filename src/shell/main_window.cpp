/*
 * Builds the application's window around the web view, reports its state to the page and carries
 * out the operations the page asks for. create_main_window applies the settings and connects the
 * signal handlers, which send "resized" and "focus" events through send_window_event. Requests
 * reach window_operation as JSON text and are answered with JSON text, "null" when there is no
 * value to give. Dragging and resizing rely on the press that on_any_event keeps in last_press, so
 * these functions share state and belong on the main thread.
 */
#include "shell/main_window.h"

#include <nlohmann/json.hpp>

#include "app_context/app_context.h"
#include "shell/bridge.h"

namespace movane::shell {
namespace {

// The last pointer press on the window: a frameless window moves and resizes only when
// the page asks, and the window system wants the press that started the gesture.
GdkEvent* last_press = nullptr;

// last_press holds one reference of its own, so the old event is released before it is replaced.
// The release of whichever button clears it.
gboolean on_any_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
    if (last_press) gdk_event_unref(last_press);
    // A released button starts nothing: a quick click must not turn into a move.
    last_press = type == GDK_BUTTON_PRESS ? gdk_event_ref(event) : nullptr;
  }
  return FALSE;  // the web view still gets every event
}

// The payload carries the maximized flag and no size, so the page may receive the same flag many
// times during one resize.
void send_resized(GtkWindow* window) {
  send_window_event("resized", gtk_window_is_maximized(window) ? "{\"maximized\":true}" : "{\"maximized\":false}");
}

void on_maximized(GObject* object, GParamSpec*, gpointer) { send_resized(GTK_WINDOW(object)); }

// The surface emits this signal, so the window has to come in as user data.
void on_surface_size(GObject*, GParamSpec*, gpointer window) { send_resized(GTK_WINDOW(window)); }

void on_active(GObject* object, GParamSpec*, gpointer) {
  send_window_event("focus", gtk_window_is_active(GTK_WINDOW(object)) ? "{\"focused\":true}" : "{\"focused\":false}");
}

// The surface exists only once the window is realized, which is why these signals cannot be
// connected while the window is being created. Width and height notify separately: a resize that
// changes both sends two events.
void on_realize(GtkWidget* widget, gpointer) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  g_signal_connect(surface, "notify::width", G_CALLBACK(on_surface_size), widget);
  g_signal_connect(surface, "notify::height", G_CALLBACK(on_surface_size), widget);
}

void install_background(const app_context::Rgba& c) {
  char css[128];
  g_snprintf(css, sizeof css, "window.movane-main { background-color: rgba(%d,%d,%d,%.3f); }", c.red, c.green, c.blue,
             c.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider, so the local one can go.
  g_object_unref(provider);
}

// The device is borrowed from last_press and not referenced here, so a PressPoint is for use at
// once, before another event replaces the press.
struct PressPoint {
  GdkDevice* device;
  int button;
  double x, y;
  guint32 time;
};

// The coordinates are relative to the surface, as the begin_move and begin_resize calls expect.
// The realized check matters because those calls need the window's surface.
Result<PressPoint> current_press(GtkWindow* window) {
  if (!last_press || !gtk_widget_get_realized(GTK_WIDGET(window))) return fail("No pointer button is held down");
  PressPoint p;
  p.device = gdk_event_get_device(last_press);
  p.button = static_cast<int>(gdk_button_event_get_button(last_press));
  gdk_event_get_position(last_press, &p.x, &p.y);
  p.time = gdk_event_get_time(last_press);
  return p;
}

// Names are compass points matched exactly in lower case: "se" gives the south-east corner, while
// "SE" is refused.
Result<GdkSurfaceEdge> parse_edge(const std::string& edge) {
  static const struct {
    const char* name;
    GdkSurfaceEdge edge;
  } kEdges[] = {{"n", GDK_SURFACE_EDGE_NORTH},       {"s", GDK_SURFACE_EDGE_SOUTH},
                {"e", GDK_SURFACE_EDGE_EAST},        {"w", GDK_SURFACE_EDGE_WEST},
                {"ne", GDK_SURFACE_EDGE_NORTH_EAST}, {"nw", GDK_SURFACE_EDGE_NORTH_WEST},
                {"se", GDK_SURFACE_EDGE_SOUTH_EAST}, {"sw", GDK_SURFACE_EDGE_SOUTH_WEST}};
  for (const auto& e : kEdges)
    if (edge == e.name) return e.edge;
  return fail("Unknown window edge " + edge);
}

GdkToplevel* toplevel_of(GtkWindow* window) { return GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(window))); }

Result<std::string> start_dragging(GtkWindow* window) {
  PressPoint p = TRY(current_press(window));
  gdk_toplevel_begin_move(toplevel_of(window), p.device, p.button, p.x, p.y, p.time);
  return std::string("null");
}

Result<std::string> start_resizing(GtkWindow* window, const std::string& edge_name) {
  // The edge is checked before the press, so an unknown name is reported as such even when no
  // button is down.
  GdkSurfaceEdge edge = TRY(parse_edge(edge_name));
  PressPoint p = TRY(current_press(window));
  gdk_toplevel_begin_resize(toplevel_of(window), edge, p.device, p.button, p.x, p.y, p.time);
  return std::string("null");
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// The window is returned without being shown. It is therefore not yet realized, and the "realize"
// handler connected at the end still runs in time.
MainWindow create_main_window(GtkApplication* app, const app_context::AppContext& context, WebKitWebView* view) {
  const app_context::WindowConfig& cfg = context.main_window;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  // This class must match the selector in install_background, or the background rule misses the
  // window.
  gtk_widget_add_css_class(GTK_WIDGET(window), "movane-main");
  install_background(cfg.background);
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  gtk_widget_set_size_request(GTK_WIDGET(window), cfg.min_width, cfg.min_height);
  gtk_window_set_decorated(window, cfg.decorations);
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_deletable(window, cfg.closable);

  // GdkRGBA wants 0 to 1 where the settings use 0 to 255: a red of 51 becomes 0.2.
  GdkRGBA bg{cfg.background.red / 255.0f, cfg.background.green / 255.0f, cfg.background.blue / 255.0f,
             cfg.background.alpha / 255.0f};
  // The web view paints a background of its own over the window's, so it gets the same colour.
  webkit_web_view_set_background_color(view, &bg);
  gtk_window_set_child(window, GTK_WIDGET(view));

  GtkEventController* legacy = gtk_event_controller_legacy_new();
  // In the capture phase the window sees a press before the web view does, so the press is stored
  // even if the view claims it.
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(on_any_event), nullptr);
  // The window takes ownership of the controller, so it is not released here.
  gtk_widget_add_controller(GTK_WIDGET(window), legacy);

  g_signal_connect(window, "notify::maximized", G_CALLBACK(on_maximized), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
  return MainWindow{window, view};
}

// Each member is tested for presence and type before it is read, so malformed input becomes a
// failure answer and not a JSON exception.
Result<std::string> window_operation(GtkWindow* window, const std::string& message) {
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object() || !j.contains("op") || !j["op"].is_string()) return fail("Invalid window operation");
  const std::string op = j["op"].get<std::string>();
  if (op == "isMaximized") return json_bool(gtk_window_is_maximized(window));
  if (op == "isFocused") return json_bool(gtk_window_is_active(window));
  if (op == "setTitle") {
    if (!j.contains("title") || !j["title"].is_string()) return fail("setTitle needs a title text");
    gtk_window_set_title(window, j["title"].get<std::string>().c_str());
    return std::string("null");
  }
  if (op == "minimize") return gtk_window_minimize(window), std::string("null");
  if (op == "toggleMaximize") {
    // The current state is read at the time of the call, so the page need not track it.
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return std::string("null");
  }
  if (op == "close") return gtk_window_close(window), std::string("null");
  if (op == "startDragging") return start_dragging(window);
  if (op == "startResizing") {
    if (!j.contains("edge") || !j["edge"].is_string()) return fail("startResizing needs an edge");
    return start_resizing(window, j["edge"].get<std::string>());
  }
  return fail("Unknown window operation " + op);
}

}  // namespace movane::shell
