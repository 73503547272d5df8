#include "team/hooks_copy.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "store/store.h"
#include "team/git_runner.h"
#include "team/worktrees.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;

// A hooks folder is a handful of scripts; past these it is not one.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxEntries = 4096;
constexpr std::uintmax_t kMaxBytes = std::uintmax_t{64} << 20;

struct Budget {
  std::size_t entries = 0;
  std::uintmax_t bytes = 0;
};

std::string cannot_copy(const fs::path& hooks, const std::string& why) {
  return "Cannot set the Git hooks in " + hooks.string() + " aside before the merge: " + why;
}

// git skips a hook it may not execute with no more than a hint, and a file system mounted
// noexec makes every file there one.
bool runs_programs(const fs::path& dir) {
  struct statvfs st {};
  return ::statvfs(dir.c_str(), &st) == 0 && (st.f_flag & ST_NOEXEC) == 0;
}

// Whether git would run anything from the folder: an executable file that is not a sample.
// Past the copy's bound it counts as one; the copy refuses such a folder anyway.
bool holds_programs(const fs::path& folder) {
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxEntries) return true;
    std::error_code unreadable;
    fs::file_status st = fs::status(it->path(), unreadable);
    if (!unreadable && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_exec) != fs::perms::none &&
        it->path().extension() != ".sample")
      return true;
  }
  return false;
}

// The data folder's git-hooks, or, where nothing may run from it, the repository's own git
// folder beside the hooks git runs there: neither is a place a worker may write.
Result<fs::path> copy_parent(const fs::path& hooks, const fs::path& common, bool needed) {
  fs::path parent = store::data_dir() / "git-hooks";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(cannot_copy(hooks, ec.message()));
  if (!needed || runs_programs(parent)) return parent;
  if (runs_programs(common)) return common;
  return fail(cannot_copy(hooks, "neither " + parent.string() + " nor " + common.string() +
                                     " may hold programs (the file system is mounted noexec), so Git would skip "
                                     "the hooks. Merge the branch in Git yourself."));
}

// Files and folders, links followed, so that a hook linked to a file of the working tree runs
// as that file is now; what cannot be followed (a broken link) git could not run either.
Status copy_entry(const fs::path& from, const fs::path& to, bool recurse, int depth, Budget& budget,
                  const fs::path& hooks) {
  std::error_code ec;
  fs::file_status st = fs::status(from, ec);
  if (ec) return {};
  if (++budget.entries > kMaxEntries) return fail(cannot_copy(hooks, "it holds too many files."));
  if (fs::is_regular_file(st)) {
    budget.bytes += fs::file_size(from, ec);
    if (budget.bytes > kMaxBytes) return fail(cannot_copy(hooks, "it is too large."));
    fs::copy_file(from, to, ec);  // permissions too, the execute bits that make a hook run
    if (ec) return fail(cannot_copy(hooks, ec.message()));
    return {};
  }
  if (!fs::is_directory(st) || !recurse || depth > kMaxDepth) return {};
  fs::create_directory(to, ec);
  if (ec) return fail(cannot_copy(hooks, ec.message()));
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    TRY(copy_entry(it->path(), to / it->path().filename(), true, depth + 1, budget, hooks));
  if (ec) return fail(cannot_copy(hooks, ec.message()));
  return {};
}

}  // namespace

Result<HooksCopy> HooksCopy::take(const std::string& repo_dir) {
  std::string out = TRY(run_git(
      repo_dir, {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir", "--git-path", "hooks"}));
  std::vector<fs::path> lines;
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.emplace_back(out.substr(pos, end - pos));
  if (lines.size() != 3) return fail("Git gave no hooks folder for " + repo_dir + ".");
  const fs::path& top = lines[0];
  const fs::path& common = lines[1];
  fs::path hooks = lines[2].lexically_normal();

  std::error_code ec;
  fs::path folder = hooks.has_filename() ? hooks : hooks.parent_path();
  fs::path parent = TRY(copy_parent(hooks, common, holds_programs(folder)));
  std::string root = (parent / (parent == common ? "movane-hooks-XXXXXX" : "XXXXXX")).string();
  if (!::mkdtemp(root.data()))
    return fail(cannot_copy(hooks, std::error_code(errno, std::generic_category()).message()));
  HooksCopy copy(root, (fs::path(root) / "hooks").string());

  Budget budget;
  // Hook managers' stubs (husky's) run the scripts kept beside their folder in the tree: those
  // are set aside with it, where the stubs look for them.
  if (is_inside(folder, top) && folder.parent_path() != top && !is_inside(folder, common)) {
    copy.hooks_ = (fs::path(root) / folder.filename()).string();
    for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path() != folder)
        TRY(copy_entry(it->path(), fs::path(root) / it->path().filename(), false, 0, budget, hooks));
    if (ec) return fail(cannot_copy(hooks, ec.message()));
  }
  if (fs::exists(folder, ec)) {
    TRY(copy_entry(folder, copy.hooks_, true, 0, budget, hooks));
  } else {
    fs::create_directory(copy.hooks_, ec);  // no hooks then, none in the copy
    if (ec) return fail(cannot_copy(hooks, ec.message()));
  }
  return copy;
}

HooksCopy::HooksCopy(HooksCopy&& other) noexcept : root_(std::move(other.root_)), hooks_(std::move(other.hooks_)) {
  other.root_.clear();
}

HooksCopy::~HooksCopy() {
  if (root_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> HooksCopy::git_options() const { return {"-c", "core.hooksPath=" + hooks_}; }

}  // namespace movane::team
