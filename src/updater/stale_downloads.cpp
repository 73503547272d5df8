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

}  // namespace

int sweep_stale_downloads(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));  // owns fd from here
  if (!dir) {
    ::close(fd);
    return 0;
  }
  const std::size_t prefix = std::strlen(kDownloadPrefix);
  int removed = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    if (std::strncmp(entry->d_name, kDownloadPrefix, prefix) != 0) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace movane::updater
