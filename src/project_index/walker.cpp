/*
 * Walks a folder tree and hands the regular files that pass the name filter and the ignore rules
 * to a visitor. The ignore files of the folders above the root are loaded first. Each directory is
 * then listed in full, its own ignore files become a level on a stack, and its entries are tested,
 * visited or descended into before that level is popped. A test asks the stack from the deepest
 * level up, then the folders above the root, and last the global excludes file, which is read when
 * first needed.
 */
#include "project_index/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "project_index/file_rules.h"
#include "project_index/git_config.h"
#include "project_index/ignore_rules.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

// Tested before each read, so a text can exceed it by less than one 64 KiB buffer. What lies
// beyond is left unread without an error.
constexpr std::size_t kMaxIgnoreFileBytes = 16 * 1024 * 1024;

// The ignore files of one directory, and where that directory sits relative to the root.
struct Level {
  IgnoreList custom;  // .tarvixignore, then .movaneignore (so the latter wins)
  IgnoreList dot_ignore;
  IgnoreList git_ignore;
  IgnoreList git_exclude;  // info/exclude of the repository whose top is this directory
  bool has_git = false;
  std::string strip;    // for levels at or below the root: their path below the root + "/"
  std::string prepend;  // for levels above the root: the root's path below them + "/"

  // Leaves has_git out: a level without patterns can still be a repository top, which ignored()
  // handles apart.
  bool empty() const { return custom.empty() && dot_ignore.empty() && git_ignore.empty() && git_exclude.empty(); }

  // Turns a path below the walk's root into one below this level's directory. With root /a/b, the
  // level of /a/b/src strips "src/", so "src/x.c" becomes "x.c"; the level of /a prepends "b/",
  // giving "b/src/x.c". The path must begin with `strip`, which holds because a level is on the
  // stack only while its own subtree is walked.
  std::string local(std::string_view relative) const { return prepend + std::string(relative.substr(strip.size())); }
};

// A missing, unreadable or non-regular file gives an empty text, the same as an empty file.
// O_NONBLOCK keeps the open from hanging on a FIFO of that name, and O_NOFOLLOW refuses a link.
std::string read_small_file(int dirfd, const char* name) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    ssize_t n;
    // A read error ends the loop as the end of the file does, keeping what was read so far.
    while (out.size() < kMaxIgnoreFileBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string read_path_file(const fs::path& path) { return read_small_file(AT_FDCWD, path.c_str()); }

// Git ends these one-line files with a newline, which would otherwise become part of the path.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// The common git directory of the repository whose top is `dir`: ".git" itself, or the
// "gitdir:" of a ".git" file, then that directory's "commondir" (worktrees share it).
std::optional<fs::path> common_git_dir(const fs::path& dir) {
  const fs::path dot_git = dir / ".git";
  struct stat st {};
  // lstat does not follow links, so a ".git" that is a link counts as no repository.
  if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
  fs::path git_dir = dot_git;
  if (S_ISREG(st.st_mode)) {
    const std::string content = read_path_file(dot_git);
    // For a worktree /w whose ".git" says "gitdir: ../r/.git/worktrees/w", the 7 characters of
    // "gitdir:" are cut and the rest is taken from /w. A "commondir" of "../.." there then leads
    // to /r/.git.
    if (!content.starts_with("gitdir:")) return std::nullopt;
    fs::path target = trimmed(content.substr(7));
    git_dir = target.is_absolute() ? target : dir / target;
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  const std::string common = trimmed(read_path_file(git_dir / "commondir"));
  // Without a "commondir" the directory found is itself the common one.
  if (common.empty()) return git_dir;
  const fs::path common_path = common;
  return common_path.is_absolute() ? common_path : git_dir / common_path;
}

// Which of the names that shape a level a directory holds.
struct LevelNames {
  // All true suits a folder that was not listed, where each name has to be tried; walk_dir()
  // starts from all false and sets what its listing shows.
  bool tarvixignore = true, movaneignore = true, ignore = true, gitignore = true;
  bool git = true;  // ".git" may be there: fstatat decides
};

void load_level(int dirfd, const fs::path& dir, Level& level, const LevelNames& names = {}) {
  if (names.tarvixignore) level.custom.add_text(read_small_file(dirfd, ".tarvixignore"));
  if (names.movaneignore) level.custom.add_text(read_small_file(dirfd, ".movaneignore"));
  if (names.ignore) level.dot_ignore.add_text(read_small_file(dirfd, ".ignore"));
  if (names.gitignore) level.git_ignore.add_text(read_small_file(dirfd, ".gitignore"));
  struct stat st {};
  // A ".git" file counts as well as a directory, since worktrees and submodules have one. The
  // level stays a repository top even when common_git_dir() finds nothing.
  level.has_git = names.git && ::fstatat(dirfd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
  if (level.has_git)
    if (auto common = common_git_dir(dir)) level.git_exclude.add_text(read_path_file(*common / "info" / "exclude"));
}

// The test for a trailing slash keeps a walk from "/" from producing "//etc".
std::string joined(std::string_view dir, std::string_view name) {
  std::string full(dir);
  if (full.empty() || full.back() != '/') full.push_back('/');
  full += name;
  return full;
}

struct ListedEntry {
  std::string name;
  unsigned char type;  // DT_* as the listing gave it
};

class Walker {
 public:
  // The visitor is held by reference and has to outlive the walker.
  Walker(fs::path root, const WalkVisitor& visit) : root_(std::move(root)), visit_(visit) {}

  // The folders above come first because the very first entry is already tested against them. The
  // root may itself be a link, as it is opened without O_NOFOLLOW, unlike the folders below it.
  // walk_dir() takes over the descriptor.
  Status run() {
    load_ancestors();
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(root_.string() + ": " + std::strerror(errno));
    return walk_dir(fd, root_.string(), "");
  }

 private:
  // Ignore files in the folders above the root apply too.
  void load_ancestors() {
    // A path equal to its own parent, such as "/", has no folders above it.
    if (root_ == root_.parent_path()) return;
    std::vector<fs::path> chain;
    for (fs::path dir = root_.parent_path();; dir = dir.parent_path()) {
      chain.push_back(dir);
      if (dir == dir.parent_path()) break;
    }
    // For root /a/b/c the chain is /a/b, /a and /, and their prefixes become "c/", "b/c/" and
    // "a/b/c/".
    std::string prepend = root_.filename().string() + "/";
    for (const fs::path& dir : chain) {
      Level level;
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // A folder that cannot be opened still gets a level, without patterns, so that ancestors_
      // keeps one entry per parent; repo_config_path() relies on that.
      if (fd >= 0) {
        load_level(fd, dir, level);
        ::close(fd);
      }
      level.prepend = prepend;
      ancestors_.push_back(std::move(level));
      prepend = dir.filename().string() + "/" + prepend;
    }
  }

  // Custom files beat .ignore, which beats .gitignore, info/exclude and the global file;
  // within each kind the deepest folder decides, and git's kinds stop at the repository top.
  bool ignored(std::string_view relative, bool is_dir) const {
    IgnoreMatch custom = IgnoreMatch::none, dot = IgnoreMatch::none, git = IgnoreMatch::none,
                exclude = IgnoreMatch::none;
    bool saw_git = false;
    const Level* repo_top = nullptr;
    // Levels come deepest first, and each kind keeps the first answer it gets, so a deeper folder
    // overrides those above it.
    auto consult = [&](const Level& level) {
      if (level.empty()) {
        // No patterns here: only the repository top matters.
        if (level.has_git && repo_top == nullptr) repo_top = &level;
        saw_git = saw_git || level.has_git;
        return;
      }
      // Matching is done on the path as seen from the level's own folder, where its patterns are
      // anchored.
      const std::string local = level.local(relative);
      if (custom == IgnoreMatch::none) custom = level.custom.match(local, is_dir);
      if (dot == IgnoreMatch::none) dot = level.dot_ignore.match(local, is_dir);
      if (!saw_git) {
        if (git == IgnoreMatch::none) git = level.git_ignore.match(local, is_dir);
        if (exclude == IgnoreMatch::none) exclude = level.git_exclude.match(local, is_dir);
      }
      // Set after the matching above, so that the repository top's own .gitignore and exclude file
      // still count and those of folders further up do not.
      if (level.has_git && repo_top == nullptr) repo_top = &level;
      saw_git = saw_git || level.has_git;
    };
    // stack_ runs from the root down and is read backwards; ancestors_ already runs from the
    // nearest up.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) consult(**it);
    for (const Level& level : ancestors_) consult(level);
    // The first kind with an answer decides, even when the answer is to keep the entry: a custom
    // file can bring back what .gitignore drops.
    for (IgnoreMatch m : {custom, dot, git, exclude})
      if (m != IgnoreMatch::none) return m == IgnoreMatch::ignore;
    if (global().empty()) return false;
    // Global patterns are matched from the repository top. With the top at /r and the walk's root
    // at /r/sub, "x.o" is matched as "sub/x.o"; without a repository the path below the root is
    // used.
    const std::string global_path = repo_top ? repo_top->local(relative) : std::string(relative);
    return global().match(global_path, is_dir) == IgnoreMatch::ignore;
  }

  // The list is stored even when it stays empty, so the file is looked for once per walk. Filling
  // it inside a const method is unsynchronised, so a walker belongs to one thread.
  const IgnoreList& global() const {
    if (!global_) {
      global_ = std::make_unique<IgnoreList>();
      if (auto file = global_excludes_file(repo_config_path())) global_->add_text(read_path_file(*file));
    }
    return *global_;
  }

  std::optional<fs::path> repo_config_path() const {
    // The front of the stack is the root's level, present during the whole walk. The nearest
    // repository with a usable git directory supplies the config.
    if (!stack_.empty() && stack_.front()->has_git)
      if (auto common = common_git_dir(root_)) return *common / "config";
    fs::path dir = root_;
    for (const Level& level : ancestors_) {
      // Moves up one folder per level, in step with the order of ancestors_.
      dir = dir.parent_path();
      if (level.has_git)
        if (auto common = common_git_dir(dir)) return *common / "config";
    }
    return std::nullopt;
  }

  // Owns `fd` from here on: fdopendir takes it over and closedir closes it, and when fdopendir
  // fails it is closed by hand.
  Status walk_dir(int fd, const std::string& dir_path, const std::string& prefix) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      // Saved first because close() may change errno.
      const int err = errno;
      ::close(fd);
      return fail(dir_path + ": " + std::strerror(err));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    // The whole listing first: the ignore files and ".git" are then only looked for when
    // the directory holds them.
    std::vector<ListedEntry> entries;
    LevelNames names{false, false, false, false, false};
    for (;;) {
      // readdir returns null both at the end and on an error, and errno alone tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return fail(dir_path + ": " + std::strerror(errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name == ".tarvixignore")
        names.tarvixignore = true;
      else if (name == ".movaneignore")
        names.movaneignore = true;
      else if (name == ".ignore")
        names.ignore = true;
      else if (name == ".gitignore")
        names.gitignore = true;
      else if (name == ".git")
        names.git = true;
      // The name is copied because the next readdir may overwrite the entry.
      entries.push_back({std::string(name), entry->d_type});
    }
    Level level;
    level.strip = prefix;
    load_level(::dirfd(dir), dir_path, level, names);
    // The stack points at a local variable, so it must be popped before this function returns.
    // Errors inside walk_entries() come back as its result, so they pass the pop too.
    stack_.push_back(&level);
    // The directory stays open until its whole subtree is done, as visits and child opens go
    // through its descriptor. A walk therefore holds one open descriptor per level of depth.
    Status result = walk_entries(::dirfd(dir), entries, dir_path, prefix);
    stack_.pop_back();
    return result;
  }

  Status walk_entries(int dirfd, const std::vector<ListedEntry>& entries, const std::string& dir_path,
                      const std::string& prefix) {
    for (const ListedEntry& entry : entries) {
      const std::string_view name = entry.name;
      // Names that are not UTF-8 cannot be stored as index paths.
      if (!is_valid_utf8(name) || !walk_entry_filter(name)) continue;
      unsigned char type = entry.type;
      // Some file systems leave the type out of the listing. An entry that can no longer be
      // examined is skipped, and DT_LNK stands in for whatever is neither a folder nor a regular
      // file.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dirfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type != DT_DIR && type != DT_REG) continue;
      const std::string relative = prefix + entry.name;
      // A dropped folder is not opened, so ignore files inside it cannot bring anything back.
      if (ignored(relative, type == DT_DIR)) continue;
      if (type == DT_REG) {
        TRY(visit_(WalkedEntry{relative, dir_path, dirfd, entry.name.c_str()}));
        continue;
      }
      const std::string full = joined(dir_path, entry.name);
      // If the folder was replaced by a link after the listing, O_NOFOLLOW makes this fail and the
      // walk ends with an error.
      const int child = ::openat(dirfd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return fail(full + ": " + std::strerror(errno));
      // The slash makes the path usable as a prefix: "src/ui" is passed on as "src/ui/", which
      // becomes the child level's `strip` and the start of its entries' paths.
      TRY(walk_dir(child, full, relative + "/"));
    }
    return {};
  }

  fs::path root_;
  const WalkVisitor& visit_;
  std::vector<Level> ancestors_;     // nearest first
  std::vector<const Level*> stack_;  // root first
  mutable std::unique_ptr<IgnoreList> global_;
};

}  // namespace

// Reads dir_path and name, so it must be called during the visit; a visitor that needs the path
// later keeps the returned string.
std::string WalkedEntry::full_path() const { return joined(dir_path, name); }

Status walk_project_tree(const fs::path& root, const WalkVisitor& visit) { return Walker(root, visit).run(); }

}  // namespace movane::project_index
