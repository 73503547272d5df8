/*
 * Lists one folder and unlinks the leftover downloads whose name, type and owner all match.
 * Entries are examined and removed through the open folder's descriptor, so the work stays in that
 * folder even if its path changes meanwhile. Failures are not reported: an unopenable folder gives
 * 0, and an entry that cannot be examined or removed is not counted.
 */
#include "updater/stale_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace movane::updater {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// mkstemp fills its six places from [A-Za-z0-9].
bool is_download_name(const char* name) {
  const std::size_t prefix = std::strlen(kDownloadPrefix);
  if (std::strncmp(name, kDownloadPrefix, prefix) != 0 || std::strlen(name) != prefix + 6) return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
  return true;
}

}  // namespace

int sweep_stale_downloads(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));  // owns fd from here
  // A failed fdopendir leaves the descriptor with the caller, so it is closed by hand.
  if (!dir) {
    ::close(fd);
    return 0;
  }
  int removed = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    if (!is_download_name(entry->d_name)) continue;
    struct stat st {};
    // Examines a link itself, not what it points to, so the regular-file test below rejects it.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace movane::updater
