// Loaded into the web process: hands channel messages from the window to the page's
// `window.__movane.channel(id, message)` with a direct call. A terminal's output arrives as its
// bytes and reaches the page as a Uint8Array: steady output makes neither base64 text nor a
// freshly compiled function per message, garbage that kept the page's collector from keeping up.
#include <webkit/webkit-web-process-extension.h>

#include <cstring>

#include "shell/page_messages.h"

namespace {

using movane::shell::kChannelDataMessage;
using movane::shell::kChannelJsonMessage;

bool is_app_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && movane::shell::is_app_url(uri);
}

JSCValue* output_bytes(JSCContext* context, GVariant* bytes) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (size) std::memcpy(jsc_value_typed_array_get_data(array, nullptr), data, size);
  JSCValue* event = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* type = jsc_value_new_string(context, "data");
  jsc_value_object_set_property(event, "type", type);
  jsc_value_object_set_property(event, "data", array);
  g_object_unref(type);
  g_object_unref(array);
  return event;
}

// The message as the page's value, or null when it is none of ours.
JSCValue* message_value(JSCContext* context, const char* name, GVariant* params, gint64* channel) {
  if (!params) return nullptr;
  if (std::strcmp(name, kChannelJsonMessage) == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(xs)"))) {
    const char* text = nullptr;
    g_variant_get(params, "(x&s)", channel, &text);
    return jsc_value_new_from_json(context, text);
  }
  if (std::strcmp(name, kChannelDataMessage) == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(xay)"))) {
    GVariant* bytes = nullptr;
    g_variant_get(params, "(x@ay)", channel, &bytes);
    JSCValue* event = output_bytes(context, bytes);
    g_variant_unref(bytes);
    return event;
  }
  return nullptr;
}

void deliver(JSCContext* context, gint64 channel, JSCValue* message) {
  JSCValue* hooks = jsc_context_get_value(context, "__movane");
  if (jsc_value_is_object(hooks)) {
    JSCValue* id = jsc_value_new_number(context, static_cast<double>(channel));
    JSCValue* parameters[] = {id, message};
    // A listener's exception is the page's own, as when it threw inside any other event.
    JSCValue* result = jsc_value_object_invoke_methodv(hooks, "channel", 2, parameters);
    if (result) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(id);
  }
  g_object_unref(hooks);
}

// The main frame's script context, kept on the page each time its document starts anew.
constexpr char kMainContext[] = "movane-main-context";

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kMainContext, webkit_frame_get_js_context(frame), g_object_unref);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, kChannelJsonMessage) != 0 && std::strcmp(name, kChannelDataMessage) != 0) return FALSE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kMainContext));
  if (!context || !is_app_page(page)) return TRUE;
  gint64 channel = 0;
  if (JSCValue* value = message_value(context, name, webkit_user_message_get_parameters(message), &channel)) {
    deliver(context, channel, value);
    g_object_unref(value);
  }
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
