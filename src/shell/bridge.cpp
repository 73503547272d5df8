#include "shell/bridge.h"

#include <utility>

#include "shell/call_message.h"
#include "shell/main_thread.h"

namespace movane::shell {

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  if (!answered_.exchange(true)) {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    on_main_thread([reply, context] {
      webkit_script_message_reply_return_error_message(reply, "The call ended without an answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
}

void PendingReply::answer(Result<std::string> result) {
  if (answered_.exchange(true)) return;
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  on_main_thread([reply, context, result = std::move(result)] {
    if (result.ok()) {
      JSCValue* value = jsc_value_new_string(context, result.value().c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

host::Responder make_responder(std::shared_ptr<PendingReply> reply) {
  return [reply = std::move(reply)](Result<std::string> result) { reply->answer(std::move(result)); };
}

void PageScripts::attach(WebKitWebView* view) { view_ = view; }

void PageScripts::detach() {
  view_ = nullptr;
  generation_.fetch_add(1);
}

void PageScripts::new_page() { generation_.fetch_add(1); }

bool PageScripts::post(std::uint64_t generation, std::string script) {
  return push({generation, std::move(script), nullptr, nullptr});
}

// A channel message travels to the page extension in the web process as a user message, not as
// a script: the page keeps the source of every script it evaluated for a while, and even one
// fixed function called with arguments is compiled anew for every call. Output bytes travel as
// they are, since a flood is made of little else.
OwnedVariant channel_message_params(long long channel, const std::string& json_text) {
  return OwnedVariant(g_variant_ref_sink(g_variant_new("(xs)", static_cast<gint64>(channel), json_text.c_str())));
}

OwnedVariant channel_data_params(long long channel, std::string_view bytes) {
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return OwnedVariant(g_variant_ref_sink(g_variant_new("(x@ay)", static_cast<gint64>(channel), data)));
}

// Built on the sending thread: the main thread also paints the window, and every moment it
// spends on a message holds back that output and the acknowledgements coming back.
bool PageScripts::post_channel_message(std::uint64_t generation, long long channel, const std::string& json_text) {
  if (generation != generation_.load()) return false;
  return push({generation, {}, kChannelJsonMessage, channel_message_params(channel, json_text)});
}

bool PageScripts::post_channel_data(std::uint64_t generation, long long channel, std::string_view bytes) {
  if (generation != generation_.load()) return false;
  return push({generation, {}, kChannelDataMessage, channel_data_params(channel, bytes)});
}

bool PageScripts::push(Item item) {
  if (item.generation != generation_.load()) return false;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // On the main thread drain at once, so that what this thread posts later (a reply)
  // never overtakes what it posted first.
  if (is_main_thread())
    drain();
  else if (schedule)
    on_main_thread([this] { drain(); });
  return true;
}

void PageScripts::drain() {
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(queue_);
    drain_scheduled_ = false;
  }
  for (const Item& item : items) {
    if (!view_ || item.generation != generation_.load()) continue;
    if (item.channel_params) {
      // The message takes a reference of its own to the parameters.
      webkit_web_view_send_message_to_page(view_, webkit_user_message_new(item.message_name, item.channel_params.get()),
                                           nullptr, nullptr, nullptr);
      continue;
    }
    webkit_web_view_evaluate_javascript(view_, item.script.data(), static_cast<gssize>(item.script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

PageScripts& page_scripts() {
  // Never destroyed: worker threads may still send while the process exits.
  static PageScripts* const scripts = new PageScripts;
  return *scripts;
}

namespace {

class PageChannel final : public host::Channel {
 public:
  PageChannel(long long id, std::uint64_t generation) : id_(id), generation_(generation) {}
  bool send(const std::string& json_text) override {
    return page_scripts().post_channel_message(generation_, id_, json_text);
  }
  bool send_data(std::string_view bytes) override { return page_scripts().post_channel_data(generation_, id_, bytes); }
  bool acknowledges() const override { return true; }
  bool accepting() const override { return generation_ == page_scripts().generation(); }

 private:
  long long id_;
  std::uint64_t generation_;
};

struct HandlerData {
  WebKitWebView* view;
  MessageHandler handler;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* d = static_cast<HandlerData*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(d->view);
  if (!uri || !is_app_url(uri)) {
    pending->answer(fail("Calls are accepted only from the application's own page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(fail("Messages must be JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  d->handler(message, std::move(pending));
  return TRUE;
}

}  // namespace

std::shared_ptr<host::Channel> open_page_channel(long long id) {
  return std::make_shared<PageChannel>(id, page_scripts().generation());
}

void register_message_handler(WebKitUserContentManager* manager, WebKitWebView* view, const char* name,
                              MessageHandler handler) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_message), new HandlerData{view, std::move(handler)},
      [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }, GConnectFlags(0));
}

void send_window_event(const std::string& name, const std::string& payload_json) {
  PageScripts& scripts = page_scripts();
  std::string quoted = "\"" + name + "\"";
  scripts.post(scripts.generation(), "window.__movane&&window.__movane.windowEvent&&window.__movane.windowEvent(" +
                                         quoted + "," + payload_json + ")");
}

}  // namespace movane::shell
