/*
 * Runs a small script on local storage in a second view that is put in no window, and answers with
 * its result. storage_probe_command builds the script and starts the load; on_load evaluates it
 * once the page is there; on_evaluated passes the text to finish. A Probe travels through these
 * callbacks as a raw pointer.
 */
#include "shell/storage_probe.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "shell/scheme.h"
#include "shell/web_view.h"

namespace movane::shell {
namespace {

struct Probe {
  WebKitWebView* view;
  std::string script;
  host::Responder respond;
};

// Owns the probe from here on: answers, then lets the view go.
void finish(Probe* raw, Result<std::string> result) {
  std::unique_ptr<Probe> probe(raw);
  probe->respond(std::move(result));
  g_object_unref(probe->view);
}

void on_evaluated(GObject* object, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  auto* probe = static_cast<Probe*>(data);
  if (!value) {
    std::string text = error ? error->message : "evaluation failed";
    g_clear_error(&error);
    return finish(probe, fail(text));
  }
  char* text = jsc_value_to_string(value);
  std::string answer = text ? text : "null";
  g_free(text);
  g_object_unref(value);
  finish(probe, answer);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // One load, one evaluation: a second finished load would use a probe that finish may already
  // have freed.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), data);
  auto* probe = static_cast<Probe*>(data);
  webkit_web_view_evaluate_javascript(view, probe->script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, probe);
}

}  // namespace

bool storage_probe_command(const std::string& name, const std::string& args_json, host::Responder respond) {
  if (name != "e2e_storage") return false;
  auto args = nlohmann::json::parse(args_json, nullptr, false);
  std::string op = args.value("op", "");
  // dump() quotes and escapes the key, so a"b goes into the script as "a\"b" and stays one string
  // literal.
  std::string key = nlohmann::json(args.value("key", "")).dump();
  std::string script;
  if (op == "set")
    script = "localStorage.setItem(" + key + "," + nlohmann::json(args.value("value", "")).dump() + ");";
  else if (op != "get")
    return respond(fail("op must be set or get")), true;
  // For set this reads back what was just stored; a missing key gives null.
  script += "JSON.stringify(localStorage.getItem(" + key + "))";
  WebKitWebView* view = new_app_web_view(false);
  // A new widget's reference is floating; sinking it makes it ours until finish drops it.
  g_object_ref_sink(view);
  auto probe = std::make_unique<Probe>(Probe{view, script, std::move(respond)});
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), probe.release());
  webkit_web_view_load_uri(view, kAppPage);
  return true;
}

}  // namespace movane::shell
