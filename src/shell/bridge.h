#pragma once
// The page <-> backend bridge: script message handlers with replies, channels to the page.
#include <webkit/webkit.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/host.h"
#include "platform/result.h"
#include "shell/page_messages.h"

namespace movane::shell {

// One answer owed to the page. Copies of the responder share it; whichever answers first
// wins, and a call nobody answered is rejected when the last copy goes.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Result<std::string> result);  // any thread

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

host::Responder make_responder(std::shared_ptr<PendingReply> reply);

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// The parameters of the user messages that carry a channel's messages to the page extension:
// (channel, JSON text) and (channel, output bytes). The reference is the caller's own, never
// floating.
OwnedVariant channel_message_params(long long channel, const std::string& json_text);
OwnedVariant channel_data_params(long long channel, std::string_view bytes);

// Evaluates scripts and delivers channel messages in the page, in the order they were posted
// from any thread. What was posted for an earlier page (before a reload, or after the view
// closed) is dropped.
class PageScripts {
 public:
  void attach(WebKitWebView* view);  // main thread
  void detach();                     // main thread; the view is closing
  void new_page();                   // main thread; a main-frame load started
  std::uint64_t generation() const { return generation_.load(); }
  bool post(std::uint64_t generation, std::string script);
  // Calls `window.__movane.channel(id, message)` with the message's JSON text, or with a data
  // event of the bytes.
  bool post_channel_message(std::uint64_t generation, long long channel, const std::string& json_text);
  bool post_channel_data(std::uint64_t generation, long long channel, std::string_view bytes);

 private:
  struct Item {
    std::uint64_t generation;
    std::string script;           // a script to evaluate, unless this is a channel message
    const char* message_name;     // the user message of a channel message
    OwnedVariant channel_params;  // its parameters, built by the thread that posted it
  };

  bool push(Item item);
  void drain();
  std::atomic<std::uint64_t> generation_{1};
  std::mutex mutex_;
  std::deque<Item> queue_;
  bool drain_scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // main thread only
};

PageScripts& page_scripts();

// A backend channel bound to the page that was showing when it was opened.
std::shared_ptr<host::Channel> open_page_channel(long long id);

// A handler for one message name: the posted JSON text and the reply.
using MessageHandler = std::function<void(const std::string& text, std::shared_ptr<PendingReply> reply)>;

// Registers `name` on the view's content manager; messages from any page but the
// application's own main document are refused.
void register_message_handler(WebKitUserContentManager* manager, WebKitWebView* view, const char* name,
                              MessageHandler handler);

// Runs `window.__movane.windowEvent(name, payload)` in the page.
void send_window_event(const std::string& name, const std::string& payload_json);

}  // namespace movane::shell
