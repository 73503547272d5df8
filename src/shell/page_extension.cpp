// Loaded into the web process: hands channel messages from the window to the page's
// `window.__movane.channel(id, message)` with a direct call. A terminal's output arrives as its
// bytes and reaches the page as a Uint8Array: steady output makes neither base64 text nor a
// freshly compiled function per message, garbage that kept the page's collector from keeping up.
#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <initializer_list>

#include "shell/page_messages.h"

namespace {

using movane::shell::kChannelDataMessage;
using movane::shell::kChannelJsonMessage;

bool is_app_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && movane::shell::is_app_url(uri);
}

// Output bytes are copied into one array kept per document, and the page copies them out before
// its call returns. A new array per event gets a buffer object of its own once its bytes are
// filled in, and the engine counts those in its heap until a full collection: under steady output
// the heap then climbed between full collections.
constexpr char kOutputScratch[] = "movane-output-scratch";
constexpr gsize kScratchMinBytes = 65536;

JSCValue* output_scratch(WebKitWebPage* page, JSCContext* context, gsize size) {
  auto* scratch = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kOutputScratch));
  if (scratch && jsc_value_typed_array_get_length(scratch) >= size) return scratch;
  gsize capacity = kScratchMinBytes;
  while (capacity < size) capacity *= 2;
  scratch = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, capacity);
  g_object_set_data_full(G_OBJECT(page), kOutputScratch, scratch, g_object_unref);
  return scratch;
}

// A JSON message as the page's value, or null when it is none of ours.
JSCValue* message_value(JSCContext* context, GVariant* params, gint64* channel) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(xs)"))) return nullptr;
  const char* text = nullptr;
  g_variant_get(params, "(x&s)", channel, &text);
  return jsc_value_new_from_json(context, text);
}

// Calls `window.__movane[method](channel, ...arguments)`.
void deliver(JSCContext* context, const char* method, gint64 channel, std::initializer_list<JSCValue*> arguments) {
  g_return_if_fail(arguments.size() <= 2);
  JSCValue* hooks = jsc_context_get_value(context, "__movane");
  if (jsc_value_is_object(hooks)) {
    JSCValue* parameters[3] = {jsc_value_new_number(context, static_cast<double>(channel))};
    guint count = 1;
    for (JSCValue* argument : arguments) parameters[count++] = argument;
    // A listener's exception is the page's own, as when it threw inside any other event.
    JSCValue* result = jsc_value_object_invoke_methodv(hooks, method, count, parameters);
    if (result) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(parameters[0]);
  }
  g_object_unref(hooks);
}

void deliver_output(WebKitWebPage* page, JSCContext* context, GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(xay)"))) return;
  gint64 channel = 0;
  GVariant* bytes = nullptr;
  g_variant_get(params, "(x@ay)", &channel, &bytes);
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  // A detached array reports no length, so a new one is made for it.
  JSCValue* scratch = output_scratch(page, context, size);
  void* target = size ? jsc_value_typed_array_get_data(scratch, nullptr) : nullptr;
  if (target) std::memcpy(target, data, size);
  g_variant_unref(bytes);
  if (size && !target) return;
  JSCValue* length = jsc_value_new_number(context, static_cast<double>(size));
  deliver(context, "channelData", channel, {scratch, length});
  g_object_unref(length);
}

// The main frame's script context, kept on the page each time its document starts anew.
constexpr char kMainContext[] = "movane-main-context";

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data(G_OBJECT(page), kOutputScratch, nullptr);
  g_object_set_data_full(G_OBJECT(page), kMainContext, webkit_frame_get_js_context(frame), g_object_unref);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, kChannelJsonMessage) != 0 && std::strcmp(name, kChannelDataMessage) != 0) return FALSE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kMainContext));
  if (!context || !is_app_page(page)) return TRUE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (std::strcmp(name, kChannelDataMessage) == 0) {
    deliver_output(page, context, params);
    return TRUE;
  }
  gint64 channel = 0;
  if (JSCValue* value = message_value(context, params, &channel)) {
    deliver(context, "channel", channel, {value});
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
