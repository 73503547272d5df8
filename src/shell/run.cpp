/*
 * Starts the application, wires the web view to the backend and ends both in order. run() prepares
 * the process, builds the application context and the updater, then hands control to the GTK main
 * loop; on_activate makes the window, starts the page load and sets up the backend. From then on
 * page messages come in through the handlers of register_handlers and are answered through their
 * reply. The callbacks share one ShellState through the state pointer, on the main thread. Closing
 * the window or a termination signal ends the loop, and on_shutdown stops the backend.
 */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <pthread.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/app.h"
#include "app_context/app_context.h"
#include "project_index/sqlite_db.h"
#include "shell/bridge.h"
#include "shell/call_message.h"
#include "shell/folder_dialog.h"
#include "shell/main_window.h"
#include "shell/opener.h"
#include "shell/plugins.h"
#include "shell/scheme.h"
#include "shell/shell.h"
#include "shell/updater_calls.h"
#include "shell/web_view.h"
#include "shell/window_icon.h"
#include "updater/package.h"

namespace movane::shell {
namespace {

// Lives on the stack of run(); argv is kept for the relaunch, which passes it on to the new
// program.
struct ShellState {
  RunOptions options;
  char** argv = nullptr;
  GtkApplication* app = nullptr;
  MainWindow main;
  // Turns the exit code into 1 and keeps on_shutdown from calling stop_backend after a failed
  // start.
  bool setup_failed = false;
  bool backend_stopped = false;
};

ShellState* state = nullptr;  // main thread only

void mark(const char* step) {
  if (state && state->options.mark) state->options.mark(step);
}

// Called by both a relaunch and the shutdown. The flag is set before the call, so when execv fails
// after a relaunch's stop, the later shutdown does not run handle_exit again.
void stop_backend() {
  if (state->backend_stopped) return;
  state->backend_stopped = true;
  app::handle_exit();
}

// The context is deep; build it once on a thread of its own with a big stack.
void build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 shifted left by 20 is 8 * 1,048,576 = 8,388,608 bytes, the 8 MiB of the message below.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void*) -> void* {
    try {
      app_context::app_context();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Movane: building the application context failed: %s\n", e.what());
      // An exception must not leave a thread's body, as that would end in std::terminate; _Exit
      // ends the process without running static destructors.
      std::_Exit(101);
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, nullptr) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  // Waits for the context, so the main thread's own calls to app_context() come after it is built.
  pthread_join(thread, nullptr);
}

// The hook comes first, so it can take over a name the dispatcher also knows. When both return
// false nobody took the call, and the reply is answered here so that the page is not left waiting.
void on_command(const std::string& text, std::shared_ptr<PendingReply> reply) {
  auto call = parse_command_call(text);
  if (!call) return reply->answer(fail("Invalid command message"));
  const CommandHook& hook = state->options.extra_commands;
  if (hook && hook(call->name, call->args_json, make_responder(reply))) return;
  if (!app::dispatch_command(call->name, call->args_json, make_responder(reply)))
    reply->answer(fail("Command " + call->name + " not found"));
}

void register_handlers(WebKitUserContentManager* manager, WebKitWebView* view) {
  register_message_handler(manager, view, "movaneOpener",
                           [](const std::string& text, auto reply) { opener_call(text, make_responder(reply)); });
  register_message_handler(manager, view, "movaneUpdater",
                           [](const std::string& text, auto reply) { updater_call(text, make_responder(reply)); });
  register_message_handler(manager, view, "movaneProcess", [](const std::string& text, auto reply) {
    // Answered inline: after a successful relaunch this process image is gone and no reply is
    // sent.
    reply->answer(process_call(text, state->argv, stop_backend));
  });
  register_message_handler(manager, view, "movane", on_command);
  register_message_handler(manager, view, "movaneWindow", [](const std::string& text, auto reply) {
    if (!state->main.window) return reply->answer(fail("The window is closed"));
    reply->answer(window_operation(state->main.window, text));
  });
}

// Only the application's own pages load in the view; a user's click on a web, mail or
// phone link goes to the system's handler instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Both are needed: a navigation started by script without a user's gesture is dropped and opens
  // nothing outside.
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
              webkit_navigation_action_is_user_gesture(action);
  if (link && is_openable_url(target)) (void)open_url(target);
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A new document: channels of the previous one stop accepting messages.
  if (event == WEBKIT_LOAD_COMMITTED) {
    page_scripts().new_page();
    mark("committed");
  }
}

// The page is gone with its process, so its channels are cut at once; the load then starts a fresh
// page in the same view.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  page_scripts().new_page();
  webkit_web_view_load_uri(view, kAppPage);
}

void on_view_close(WebKitWebView*, gpointer) {
  if (state->main.window) gtk_window_destroy(state->main.window);
}

// Clearing main makes later callbacks see a null window instead of a pointer to the destroyed one.
void on_window_destroy(GtkWidget*, gpointer) {
  page_scripts().detach();
  state->main = {};
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer) { return state->main.view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const app_context::AppContext& ctx = app_context::app_context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, ctx.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), nullptr);
}

// Handlers, page script and signals are in place before the caller loads the page, so the first
// document already finds them.
WebKitWebView* make_main_view(bool automation) {
  WebKitWebContext* context = app_web_context(automation);
  if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  WebKitWebView* view = new_app_web_view(automation);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  register_handlers(manager, view);
  if (!state->options.page_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(state->options.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  return view;
}

void on_activate(GtkApplication* app, gpointer) {
  if (state->main.window) return;
  mark("activate");
  const app_context::AppContext& ctx = app_context::app_context();
  Status extension = install_app_page_extension(state->options.automation);
  if (!extension.ok()) {
    std::fprintf(stderr, "Movane could not start: %s\n", extension.error().c_str());
    // g_application_quit alone would end with status 0; the flag makes run() answer 1.
    state->setup_failed = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  WebKitWebView* view = make_main_view(state->options.automation);
  mark("view");
  state->main = create_main_window(app, ctx, view);
  Status icon = install_window_icon(state->main.window, ctx.identifier);
  if (!icon.ok()) {
    std::fprintf(stderr, "Movane could not start: %s\n", icon.error().c_str());
    state->setup_failed = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  g_signal_connect(state->main.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  set_dialog_parent(state->main.window);
  page_scripts().attach(view);
  // The load is asynchronous: it starts here, and its signals arrive once control is back in the
  // main loop.
  webkit_web_view_load_uri(view, kAppPage);
  mark("navigation");
  gtk_window_present(state->main.window);
  mark("presented");

  // Set-up runs on the main thread, so no page call is handled before it returns.
  Status setup = app::setup_app();
  if (!setup.ok()) {
    std::fprintf(stderr, "Movane could not start: %s\n", setup.error().c_str());
    state->setup_failed = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  sweep_update_leftovers();
  mark("setup");
}

void on_shutdown(GApplication*, gpointer) {
  if (!state->setup_failed) stop_backend();
}

// g_unix_signal_add runs this from the main loop, not inside the signal handler, so GTK calls are
// allowed. With a window open, destroying it takes the same way out as a user's closing.
gboolean on_exit_signal(gpointer) {
  if (state->main.window)
    gtk_window_destroy(state->main.window);
  else
    g_application_quit(G_APPLICATION(state->app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

host::Host make_host() {
  host::Host host;
  host.open_channel = open_page_channel;
  // Copied here: the picker runs on a pool thread, the shell state is the main thread's.
  auto override = state ? state->options.pick_folder_override : nullptr;
  host.pick_folder = [override](const std::string& title) -> std::optional<std::string> {
    if (override) {
      if (auto answer = override(title)) return answer;
    }
    return pick_folder(title);
  };
  return host;
}

int run(int argc, char** argv, RunOptions options) {
  // While the process has one thread and has made no SQLite call.
  (void)project_index::configure_sqlite_for_process();
  configure_page_engine_for_process();
  // A write to a closed pipe or socket then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  ShellState shell;
  shell.options = std::move(options);
  shell.argv = argv;
  // Set before the first mark(), which does nothing while the pointer is null.
  state = &shell;

  mark("main");
  build_context_on_big_stack();
  app::set_host(make_host());
  // Resolved before any update can replace the file.
  (void)updater::running_executable();
  // Given settings win over the built ones; with neither, updater_call answers that updates are
  // not configured.
  if (shell.options.update_settings)
    configure_updater(*shell.options.update_settings);
  else if (app_context::app_context().updater.configured())
    configure_updater(built_update_settings());

  mark("context");
  // NON_UNIQUE gives each process its own window instead of handing the activation to one already
  // running.
  shell.app = gtk_application_new(app_context::app_context().identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect_after(shell.app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { mark("gtk"); }), nullptr);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(shell.app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, nullptr);

  // The shipped program takes no options; whatever follows argv[0] is not for GTK.
  int status = g_application_run(G_APPLICATION(shell.app), argc > 0 ? 1 : 0, argv);
  g_object_unref(shell.app);
  // shell leaves scope at the return, so the pointer must not outlive it.
  state = nullptr;
  return shell.setup_failed ? 1 : status;
}

}  // namespace movane::shell
