/*
 * Clears per-agent config folders out of the data folder, working through open directory
 * descriptors rather than full paths. Names are collected first and removed afterwards, so the
 * listing is finished before entries disappear. Failures are not reported: what cannot be opened
 * or deleted stays.
 */
#include "team/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/owned_fd.h"
#include "platform/random.h"

namespace movane::team {

std::vector<std::string> remove_leftover_agent_configs(const std::filesystem::path& data_dir) {
  std::vector<std::string> found;
  const std::string agents_path = (data_dir / "agents").string();
  platform::OwnedFd agents(::open(agents_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!agents) return found;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `agents` stays usable for the openat and unlinkat calls below.
  int listing_fd = ::dup(agents.get());
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!listing) {
    if (listing_fd >= 0) ::close(listing_fd);
    return found;
  }
  while (dirent* e = ::readdir(listing)) {
    if (platform::is_uuid_text(e->d_name)) found.push_back(e->d_name);
  }
  ::closedir(listing);
  for (const auto& id : found) {
    // The agent's folder is opened without following a link, so a swapped one leads nowhere.
    platform::OwnedFd folder(::openat(agents.get(), id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The id stays in the answer even when its folder cannot be opened.
    if (!folder) continue;
    struct stat st {};
    if (::fstatat(folder.get(), "mcp.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(folder.get(), "mcp.json", 0);
    ::unlinkat(agents.get(), id.c_str(), AT_REMOVEDIR);  // only once nothing else is in it
  }
  return found;
}

}  // namespace movane::team
