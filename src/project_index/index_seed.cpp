#include "project_index/index_seed.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/owned_fd.h"
#include "project_index/fingerprint.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

Error file_error(const char* what, const fs::path& file) {
  return index_db_error(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
}

// The fingerprint of the regular file at `relative` below the open folder, or none.
std::optional<Fingerprint> regular_file_fingerprint(int root_fd, const std::string& relative) {
  struct stat st {};
  if (::fstatat(root_fd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Fingerprint(st);
}

std::string_view size_part(std::string_view fingerprint) { return fingerprint.substr(0, fingerprint.find(':')); }

Result<platform::OwnedFd> open_folder(const fs::path& folder) {
  platform::OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return file_error("cannot open", folder);
  return fd;
}

}  // namespace

Status copy_database_file(const fs::path& source, const fs::path& target) {
  platform::OwnedFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return file_error("cannot read", source);
  platform::OwnedFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!to) return file_error("cannot create", target);
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return file_error("cannot read", source);
  // Page to page in the page cache: no pass through this process's memory.
  for (off_t left = st.st_size; left > 0;) {
    const ssize_t copied = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, static_cast<size_t>(left), 0);
    if (copied < 0) return file_error("cannot copy", source);
    if (copied == 0) return index_db_error("cannot copy " + source.string() + ": it shrank while copied");
    left -= copied;
  }
  return {};
}

Status backup_database(Database& source, const fs::path& target) {
  auto to = TRY(Database::open(target.string()));
  // A torn copy is only possible if the system itself goes down within seconds; the first pass
  // on it commits and checkpoints, which syncs the file. Syncing here would cost the launch the
  // time to write the whole file to disk.
  TRY(to.exec("PRAGMA synchronous=OFF"));
  std::unique_ptr<sqlite3_backup, FinishBackup> backup(
      sqlite3_backup_init(to.handle(), "main", source.handle(), "main"));
  if (!backup) return to.error();
  const int step = sqlite3_backup_step(backup.get(), -1);
  if (step != SQLITE_DONE) return index_db_error(sqlite3_errstr(step));
  if (sqlite3_backup_finish(backup.release()) != SQLITE_OK) return to.error();
  return {};
}

void remove_database_copy(const fs::path& copy) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((copy.string() + suffix).c_str());
}

void remove_unfinished_copies(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    for (const char* suffix : {".seed", ".seed-journal", ".seed-wal", ".seed-shm"})
      if (name.ends_with(suffix)) ::unlink(entry.path().c_str());
  }
}

IndexSeed::IndexSeed(IndexSeed&& other) noexcept
    : copy_(std::move(other.copy_)),
      project_root_(std::move(other.project_root_)),
      before_checkout_(other.before_checkout_),
      taken_(other.taken_) {
  other.copy_.clear();
}

IndexSeed& IndexSeed::operator=(IndexSeed&& other) noexcept {
  if (this != &other) {
    remove_copy();
    copy_ = std::move(other.copy_);
    project_root_ = std::move(other.project_root_);
    before_checkout_ = other.before_checkout_;
    taken_ = other.taken_;
    other.copy_.clear();
  }
  return *this;
}

IndexSeed::~IndexSeed() { remove_copy(); }

void IndexSeed::remove_copy() {
  if (!copy_.empty()) remove_database_copy(copy_);
  copy_.clear();
}

Result<bool> IndexSeed::place(const fs::path& checkout_root, const fs::path& file) {
  if (empty()) return index_db_error("no copy to place");
  taken_ = 0;
  if (before_checkout_) {
    const platform::OwnedFd project = TRY(open_folder(project_root_));
    const platform::OwnedFd checkout = TRY(open_folder(checkout_root));
    auto copy = TRY(Database::open(copy_.string()));
    // Not in place yet: a crash leaves only a copy that the next run removes.
    TRY(copy.exec("PRAGMA journal_mode=OFF"));
    TRY(copy.exec("PRAGMA synchronous=OFF"));
    std::vector<std::pair<std::string, std::string>> taken;  // path, the checkout's fingerprint
    {
      auto stored = TRY(copy.prepare("SELECT path,fingerprint FROM files"));
      while (TRY(stored.step())) {
        const std::string path = stored.column_text(0);
        const std::string_view fingerprint = stored.column_view(1);
        // The project's file still has the fingerprint it had when its rows were written, which
        // was before the copy, so it had that text when the checkout read it afterwards.
        const auto in_project = regular_file_fingerprint(project.get(), path);
        if (!in_project || in_project->text() != fingerprint) continue;
        // A size that differs is git's conversion of line ends or a filter: read as any other.
        const auto in_checkout = regular_file_fingerprint(checkout.get(), path);
        if (!in_checkout || size_part(in_checkout->text()) != size_part(fingerprint)) continue;
        taken.emplace_back(path, in_checkout->text());
      }
    }
    auto transaction = TRY(Transaction::begin(copy));
    auto update = TRY(copy.prepare("UPDATE files SET fingerprint=?2 WHERE path=?1"));
    for (const auto& [path, fingerprint] : taken) TRY(update.bind_view(1, path).bind_view(2, fingerprint).run());
    TRY(transaction.commit());
    taken_ = taken.size();
  }
  // A link fails when the name is taken, where a rename would replace that file.
  if (::link(copy_.c_str(), file.c_str()) != 0) return file_error("cannot place", file);
  remove_copy();
  return before_checkout_;
}

}  // namespace movane::project_index
