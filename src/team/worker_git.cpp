#include "team/worker_git.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/owned_fd.h"
#include "platform/read_fd.h"
#include "store/store.h"
#include "team/git_runner.h"
#include "team/worktrees.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;

using GitEnv = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kTreeState = {"status", "--porcelain", "--ignore-submodules=dirty"};

// A HEAD is one line naming a branch or a commit.
constexpr std::size_t kMaxHeadBytes = 4096;
// A worktree's git folder holds a dozen files; past this many its shared indexes go unlooked for.
constexpr std::size_t kMaxGitFolderEntries = 4096;

std::string cannot_read_head(const fs::path& git_dir, const std::string& why) {
  return "Cannot read the worker's Git HEAD in " + git_dir.string() + ": " + why;
}

// Without following links and without waiting on a pipe the worker may have put there.
Result<std::string> read_head(const fs::path& git_dir) {
  fs::path path = git_dir / "HEAD";
  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(cannot_read_head(git_dir, platform::os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(cannot_read_head(git_dir, platform::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(cannot_read_head(git_dir, "it is not a file."));
  auto text = TRY(platform::read_fd_up_to(fd.get(), kMaxHeadBytes));
  if (!text) return fail(cannot_read_head(git_dir, "it is too large."));
  return std::move(*text);
}

Status write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("Cannot prepare Git for the worker's folder: " + platform::os_error_text(errno));
  return {};
}

// A split index (core.splitIndex) keeps its shared part beside it, where git looks for it in
// the git folder: data, like the index itself.
Status link_shared_indexes(const fs::path& worker_git_dir, const fs::path& root) {
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(worker_git_dir, ec), end; !ec && it != end && ++seen <= kMaxGitFolderEntries;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("sharedindex.")) continue;
    fs::create_symlink(it->path(), root / name, ec);
    if (ec) return fail("Cannot prepare Git for the worker's folder: " + ec.message());
  }
  return {};
}

// A git folder of the app's own for one command in a worker's worktree: the worker's HEAD and a
// `commondir` naming the project's repository, nothing else. Its index stays the worker's. It
// lies in the repository's common folder, which the worker may not write, so that the user's
// `includeIf "gitdir:..."` configuration applies as it does to the worktree's own git folder.
class PrivateGitDir {
 public:
  static Result<PrivateGitDir> make(const fs::path& common, const fs::path& worker_git_dir) {
    std::string head = TRY(read_head(worker_git_dir));
    std::string root = (common / "movane-worker-git-XXXXXX").string();
    if (!::mkdtemp(root.data()))
      return fail("Cannot prepare Git for the worker's folder: " + platform::os_error_text(errno));
    PrivateGitDir made(root);
    TRY(write_text(fs::path(root) / "HEAD", head));
    // git's ref store finds the common folder through this file, not through GIT_COMMON_DIR.
    TRY(write_text(fs::path(root) / "commondir", common.string() + "\n"));
    TRY(link_shared_indexes(worker_git_dir, root));
    return made;
  }

  PrivateGitDir(PrivateGitDir&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  PrivateGitDir& operator=(PrivateGitDir&&) = delete;
  ~PrivateGitDir() {
    if (root_.empty()) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const std::string& path() const { return root_; }

 private:
  explicit PrivateGitDir(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

Result<fs::path> canonical_folder(const std::string& folder) {
  std::error_code ec;
  fs::path c = fs::canonical(folder, ec);
  if (ec) return fail(ec.message());
  return c;
}

}  // namespace

Result<std::string> worker_tree_state(const std::string& project_dir, const std::string& folder,
                                      std::chrono::seconds limit) {
  fs::path inner = TRY(canonical_folder(folder));
  std::error_code ec;
  fs::path worktrees = fs::canonical(store::data_dir() / "worktrees", ec);
  if (ec || !is_inside(inner, worktrees)) return run_git(folder, kTreeState, {}, limit);
  fs::path common = TRY(git_common_dir(project_dir));
  // git names a worktree's folder in the repository after the worktree's own folder.
  fs::path worker_git_dir = common / "worktrees" / inner.filename();
  PrivateGitDir git_dir = TRY(PrivateGitDir::make(common, worker_git_dir));
  const GitEnv env = {{"GIT_DIR", git_dir.path()},
                      {"GIT_COMMON_DIR", common.string()},
                      {"GIT_WORK_TREE", inner.string()},
                      {"GIT_INDEX_FILE", (worker_git_dir / "index").string()}};
  return run_git(inner.string(), kTreeState, env, limit);
}

}  // namespace movane::team
