/*
 * Carries out the page's opener requests: an accepted address goes to the default handler, an
 * existing item to the session's file manager. opener_call picks the operation from the message.
 * Showing an item is a chain of callbacks, from reveal_item_in_dir to on_connected to on_shown,
 * and each passes the Reveal on as the next one's user data. A bus step that fails ends in
 * open_folder, so the page gets its answer either way.
 */
#include "shell/opener.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "shell/call_message.h"

namespace movane::shell {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager started by the bus for this call needs a moment; a hung one must not hold
// the page's call for ever.
constexpr int kShowItemsTimeoutMs = 10000;

// One request in flight. A unique_ptr owns it inside each function, and release() gives it to GLib
// until the next callback takes it back.
struct Reveal {
  std::string path;
  std::string item_uri;
  std::string folder_uri;
  OpenerDone done;
};

std::string take_uri(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

Result<std::string> launch_default(const std::string& uri, const std::string& what) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = what + (error ? std::string(": ") + error->message : "");
    g_clear_error(&error);
    return fail(text);
  }
  return std::string("null");
}

void open_folder(std::unique_ptr<Reveal> r) {
  r->done(launch_default(r->folder_uri, "Could not open the folder of " + r->path));
}

// The connection served this one call, so it is closed and the reference obtained in on_connected
// dropped. A timeout also gives a null reply, so a file manager slower than the limit leads to the
// folder being opened as well.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  g_dbus_connection_close(G_DBUS_CONNECTION(source), nullptr, nullptr, nullptr);
  g_object_unref(source);
  if (!reply) return open_folder(std::move(r));  // no file manager on the bus, or it failed
  g_variant_unref(reply);
  r->done(std::string("null"));
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (!bus) return open_folder(std::move(r));
  // Filled before the call because r.release() in the argument list empties r. g_variant_new
  // copies the strings, so this array may stay on the stack.
  const char* uris[] = {r->item_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
                         nullptr, on_shown, r.release());
}

}  // namespace

Result<std::string> open_url(const std::string& url) {
  // The scheme check reads the whole text, the system only what comes before a NUL byte.
  if (!is_openable_url(url) || platform::holds_nul(url))
    return fail("Only http, https, mailto and tel addresses can be opened");
  return launch_default(url, "The address could not be opened");
}

// Be ready for `done` to run before this returns: a refused path is answered at once, and without
// a bus address the folder is opened directly.
void reveal_item_in_dir(const std::string& path, OpenerDone done) {
  if (path.empty() || path[0] != '/' || platform::holds_nul(path))
    return done(fail("Only an absolute path can be shown in its folder"));
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone can still be shown.
  if (lstat(path.c_str(), &st) != 0) return done(fail("Cannot show " + path + ": no such file or folder"));

  auto r = std::make_unique<Reveal>();
  r->path = path;
  r->done = std::move(done);
  GFile* item = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(item);
  r->item_uri = take_uri(item);
  r->folder_uri = take_uri(parent ? parent : item);  // the root is its own folder
  if (parent) g_object_unref(parent);
  g_object_unref(item);

  // A connection of its own rather than the shared session bus: that one ends the process
  // when the bus goes away.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return open_folder(std::move(r));
  // A bus connection made by address needs both flags: one to authenticate as the client, the
  // other to register with the message bus before sending calls.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(address, flags, nullptr, nullptr, on_connected, r.release());
  g_free(address);
}

void opener_call(const std::string& message, OpenerDone done) {
  auto j = nlohmann::json::parse(message, nullptr, false);
  if (!j.is_object()) return done(fail("Invalid open request"));
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
  };
  // A message whose "op" is absent or not text counts as openUrl, so a bare {"url": ...} is
  // enough.
  auto op = text("op");
  if (!op || *op == "openUrl") {
    auto url = text("url");
    if (!url) return done(fail("Invalid open request"));
    return done(open_url(*url));
  }
  if (*op == "revealItemInDir") {
    auto path = text("path");
    if (!path) return done(fail("revealItemInDir needs a path"));
    return reveal_item_in_dir(*path, std::move(done));
  }
  done(fail("Unknown opener operation " + *op));
}

}  // namespace movane::shell
