/*
 * Runs the opener against a small desktop of the test's own. Sandbox points the XDG folders at a
 * temporary directory whose folder handler records what it is asked to open, Bus starts a private
 * session bus, and FakeFileManager answers ShowItems on it from a second thread. A test sets the
 * bus address, calls the opener, and turns the default main context until the answer arrives. It
 * then compares what the file manager and the folder handler were asked for.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/opener.h"

namespace movane::shell {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed and complete when this returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A missing file reads as an empty string, which here means that no folder was opened.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GLib reads the XDG folders once, so they are set before main: the folder handler is a
// script of ours that writes down what it was asked to open.
struct Sandbox {
  fs::path root;
  // The handler script appends one line for each folder, so the file does not exist until the
  // first one.
  fs::path opened;
  Sandbox() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/movane-opener-XXXXXX";
    root = mkdtemp(name);
    opened = root / "opened";
    // The user folders and the system folders all point into the sandbox, so the handlers
    // installed on the machine play no part.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    fs::path script = root / "record-folder";
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    // The handler is started as a program, so the script needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    write(root / "data/applications/record-folder.desktop",
          "[Desktop Entry]\nType=Application\nName=Record folder\nExec=" + script.string() +
              " %u\nMimeType=inode/directory;\n");
    write(root / "config/mimeapps.list", "[Default Applications]\ninode/directory=record-folder.desktop\n");
    write(root / "a folder/my file.txt", "item\n");
  }
  ~Sandbox() { fs::remove_all(root); }
};
// Must stay above kItem, which is built from its root: globals in one file are initialised in the
// order they are written.
const Sandbox sandbox;

// A session bus of the test's own.
class Bus {
 public:
  Bus() {
    // Each bus gets a socket name of its own (bus-0, bus-1), so a file left by an earlier one
    // cannot be taken for this one being up.
    socket_ = sandbox.root / ("bus-" + std::to_string(count_++));
    address_ = "unix:path=" + socket_.string();
    std::string listen = "--address=" + address_;
    pid_ = fork();
    if (pid_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr);
      // Reached only when exec fails. _exit skips the destructors of globals, so the child does
      // not delete the sandbox the parent is still using.
      _exit(127);
    }
    // The socket file appearing is the sign that the daemon listens. The wait ends after about 5
    // seconds (500 times 10 ms), and up() then tells whether it came.
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Bus() {
    kill(pid_, SIGTERM);
    // Collects the child so that it does not stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
  }
  bool up() const { return fs::exists(socket_); }
  const std::string& address() const { return address_; }

 private:
  static inline int count_ = 0;
  fs::path socket_;
  std::string address_;
  pid_t pid_ = -1;
};

// org.freedesktop.FileManager1 on that bus, served from a thread with its own main context.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    // Waits until serve has asked for the bus name. By then context_ and loop_ are set too, so the
    // destructor can use them.
    owned_ = started.get();
  }
  ~FakeFileManager() {
    // The quit is queued on the thread's own context and so runs inside its loop. A direct call
    // made before the loop had started would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          // FALSE removes the callback after this one run.
          return FALSE;
        },
        loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    // on_call adds to the list from the other thread, so the copy is made under the lock.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const char* startup = nullptr;
      // The "&" borrows the startup string from params, so only the iterator has to be freed. The
      // URIs below are borrowed too and copied into shown_.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const char* uri = nullptr;
      std::lock_guard lock(fm->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    // Every call gets an empty reply, since a caller without one would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address, std::promise<bool>& ready) {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls on the context that
    // is the thread's default at that moment.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    // Static because GDBus keeps using the table after the registration.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    bool owned = false;
    if (bus) {
      // The object is registered before the name is requested, so nobody can find the name without
      // the object behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    // Set even when the connection failed, or the constructor would wait for ever.
    ready.set_value(owned);
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// The answer may come during start or later from the default main context, which nobody else turns
// in a test. The loop therefore dispatches whatever is ready, sleeps 10 ms and gives up after 3000
// rounds, at least 30 seconds.
Result<std::string> run_until_done(const std::function<void(OpenerDone)>& start) {
  std::optional<Result<std::string>> out;
  start([&](Result<std::string> r) { out.emplace(std::move(r)); });
  for (int i = 0; i < 3000 && !out; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!out) return fail("no answer");
  return std::move(*out);
}

Result<std::string> reveal(const std::string& path) {
  return run_until_done([&](OpenerDone done) { reveal_item_in_dir(path, std::move(done)); });
}

// What the folder handler was asked to open, once it has had the time to write it down.
std::string opened_after(std::chrono::milliseconds wait) {
  // Returns as soon as something is recorded. A test that expects nothing sits out the whole wait,
  // so those pass a short one.
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end && read(sandbox.opened).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read(sandbox.opened);
}

// Both the folder and the file name hold a space, so the tests see where paths are escaped and
// where not.
const std::string kItem = (sandbox.root / "a folder/my file.txt").string();
std::string file_uri(const fs::path& p) { return "file://" + p.string(); }

class Reveal : public ::testing::Test {
 protected:
  // The record outlives a test, so it is cleared before each one. Removing a missing file is not
  // an error.
  void SetUp() override { fs::remove(sandbox.opened); }
};

TEST_F(Reveal, AsksTheFileManagerToShowTheItem) {
  Bus bus;
  ASSERT_TRUE(bus.up());
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.owned());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  auto answer = reveal(kItem);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  // file_uri does not escape, so it is given only the root, and the part with spaces is written
  // out escaped.
  std::string escaped = file_uri(sandbox.root) + "/a%20folder/my%20file.txt";
  EXPECT_EQ(manager.shown(), std::vector<std::string>{escaped});
  EXPECT_EQ(opened_after(std::chrono::milliseconds(300)), "");  // no folder opened besides
}

TEST_F(Reveal, OpensTheParentFolderWhenNoFileManagerAnswers) {
  Bus bus;  // a bus on which nobody serves the file manager
  ASSERT_TRUE(bus.up());
  // Two ways to have no file manager: a running bus where nobody owns the name, and an address
  // where no bus listens.
  for (const std::string& address : {bus.address(), "unix:path=" + (sandbox.root / "no-bus").string()}) {
    SCOPED_TRACE(address);
    // Without this the second round would read the line left by the first and pass at once.
    fs::remove(sandbox.opened);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto answer = reveal(kItem);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // GIO hands a local folder to the handler as its path.
    EXPECT_EQ(opened_after(std::chrono::seconds(10)), (sandbox.root / "a folder").string() + "\n");
  }
}

TEST_F(Reveal, RefusesWhatIsNotAnExistingAbsolutePath) {
  // With no bus, a path accepted by mistake would go to the folder handler and show up in the
  // record checked at the end.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (sandbox.root / "no-bus").string()).c_str(), 1);
  std::string missing = (sandbox.root / "a folder/missing.txt").string();
  // The third path has a NUL after the name of an existing file. Cut there it would be valid, so
  // the check has to look at the full length.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"", "Only an absolute path can be shown in its folder"},
      {"a folder/my file.txt", "Only an absolute path can be shown in its folder"},
      {kItem + std::string(1, '\0') + "x", "Only an absolute path can be shown in its folder"},
      {missing, "Cannot show " + missing + ": no such file or folder"},
  };
  for (const Case& c : cases) {
    auto answer = reveal(c.path);
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(opened_after(std::chrono::milliseconds(300)), "");
}

// Refusals arrive through the same callback as answers. An operation other than revealItemInDir is
// named in the error, and a message that is not an object is invalid as a whole.
TEST(OpenerCall, ReadsTheOperation) {
  struct Case {
    std::string message, error;
  } cases[] = {
      {R"({"op":"revealItemInDir"})", "revealItemInDir needs a path"},
      {R"({"op":"revealItemInDir","path":"relative"})", "Only an absolute path can be shown in its folder"},
      {R"({"op":"openPath","path":"/etc"})", "Unknown opener operation openPath"},
      {R"({"url":"file:///etc/passwd"})", "Only http, https, mailto and tel addresses can be opened"},
      {R"(["url"])", "Invalid open request"},
  };
  for (const Case& c : cases) {
    auto answer = run_until_done([&](OpenerDone done) { opener_call(c.message, std::move(done)); });
    ASSERT_FALSE(answer.ok()) << c.message;
    EXPECT_EQ(answer.error(), c.error) << c.message;
  }
}

}  // namespace
}  // namespace movane::shell
