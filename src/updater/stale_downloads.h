#pragma once
// Packages are downloaded beside the executable as ".movane-update-XXXXXX". One whose process
// was killed mid-download, or that relaunched before closing its handle, stays there.
#include <string>

namespace movane::updater {

inline constexpr const char* kDownloadPrefix = ".movane-update-";

// Removes this user's regular files in `folder` named as a download names them: kDownloadPrefix
// and the six letters or digits mkstemp puts in place of XXXXXX. Other names, links, folders and
// other users' files stay. Run at start-up, after the instance lock, when no download is live.
// Answers how many were removed.
int sweep_stale_downloads(const std::string& folder);

}  // namespace movane::updater
