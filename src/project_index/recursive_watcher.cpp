/*
 * Reports changes in a folder tree by keeping one inotify watch per folder and turning the
 * kernel's events into callbacks. start() opens the descriptors, watches the existing tree and
 * only then launches the thread. That thread polls and reads, passing each record to handle(),
 * which keeps the map from descriptors to folders in step as folders come and go. The map needs no
 * lock, because once the thread runs it alone touches it, and the callback runs on it too.
 */
#include "project_index/recursive_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// Compares whole path components, so "/p/ab" is not under "/p/a"; a folder counts as under itself.
bool under(const fs::path& path, const fs::path& folder) {
  auto a = folder.begin(), b = path.begin();
  for (; a != folder.end() && b != path.end(); ++a, ++b)
    if (*a != *b) return false;
  return a == folder.end();
}

// A rename within the tree arrives as two events, a remove for the old name and a create for the
// new one.
WatchKind kind_of(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return WatchKind::create;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return WatchKind::remove;
  return WatchKind::modify;
}

}  // namespace

struct RecursiveWatcher::Impl {
  int inotify_fd = -1;
  int wake_fd = -1;
  fs::path root;
  FolderFilter filter;
  Callback callback;
  std::map<int, fs::path> folders;  // watch descriptor -> folder
  std::thread thread;

  // The thread uses both descriptors, so it is woken through the eventfd and joined before they
  // are closed. After a failed start() there is no thread to join.
  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Watches `folder` and every folder below it that the filter lets in. ".git" is
  // watched alone: its top level shows checkouts, commits and resets.
  Status watch_tree(const fs::path& folder, bool recurse) {
    // The watch is set before the folder is listed, so a sub-folder made meanwhile is found by the
    // listing, by an event or by both; watching it twice yields the same descriptor.
    const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};  // gone already, or a link
      return fail(folder.string() + ": " + std::strerror(errno));
    }
    folders[wd] = folder;
    if (!recurse) return {};
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::vector<std::pair<fs::path, bool>> children;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type != DT_DIR) continue;
      if (name == ".git")
        children.emplace_back(folder / ".git", false);
      else if (filter(name))
        children.emplace_back(folder / std::string(name), true);
    }
    ::closedir(dir);
    // Recursing only after closedir() keeps one directory handle open at a time, however deep the
    // tree.
    for (const auto& [child, deep] : children) TRY(watch_tree(child, deep));
    return {};
  }

  // A watch follows its folder through a rename and would go on reporting under the old path. The
  // IN_IGNORED that each removal causes then finds no entry in handle() and is dropped.
  void forget_below(const fs::path& folder) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (under(it->second, folder)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    // An overflow belongs to no watched folder, so it must be tested before the descriptor is
    // looked up.
    if (event.mask & IN_Q_OVERFLOW) {
      callback(WatchEvent{false, WatchKind::other, {}, true});
      return;
    }
    const auto found = folders.find(event.wd);
    if (found == folders.end()) return;
    if (event.mask & IN_IGNORED) {
      folders.erase(found);
      return;
    }
    const fs::path folder = found->second;
    const fs::path path = event.len > 0 ? folder / event.name : folder;
    if (event.mask & IN_ISDIR) {
      const std::string name = event.len > 0 ? event.name : "";
      if (event.mask & IN_MOVED_FROM) forget_below(path);
      const bool inside_git = under(folder, root / ".git");
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !inside_git && (name == ".git" || filter(name))) {
        // The new tree is watched before its create event goes out, so a callback that lists the
        // folder misses nothing made in between. That event is still sent if watching fails.
        if (!watch_tree(path, name != ".git").ok()) callback(WatchEvent{true, WatchKind::other, {}, false});
      }
    }
    callback(WatchEvent{false, kind_of(event.mask), {path}, false});
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        callback(WatchEvent{true, WatchKind::other, {}, false});
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event);
        // Records vary in length: len counts the name with its padding.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecursiveWatcher::~RecursiveWatcher() = default;

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::start(const fs::path& root, FolderFilter filter,
                                                                  Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  impl->filter = std::move(filter);
  impl->callback = std::move(callback);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return fail(std::strerror(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail(std::strerror(errno));
  TRY(impl->watch_tree(root, true));
  // watch_tree() passes over a missing or linked root without an error; the empty map reveals it.
  if (impl->folders.empty()) return fail("cannot watch " + root.string());
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::make_unique<RecursiveWatcher>(std::move(impl));
}

}  // namespace movane::project_index
