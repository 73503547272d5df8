// Reading a stored relative path: every component is opened relative to the directory
// before it with O_NOFOLLOW, so a link swapped in between a check and the open cannot
// lead the read out of the project.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "platform/path_text.h"
#include "project_index/file_rules.h"
#include "project_index/safe_read.h"

namespace movane::project_index {
namespace {

constexpr const char* kOutsideScope = "File is outside the indexed source scope";
constexpr const char* kOutsideProject = "File is outside the indexed project";
constexpr const char* kLinksRefused = "Symbolic links are not indexed";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string os_error(int err) { return std::strerror(err); }

// Plain names only; "." between names and repeated separators are dropped.
Result<std::vector<std::string>> scoped_components(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || platform::holds_nul(relative)) return fail(kOutsideScope);
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return fail(kOutsideScope);
    if (part == "." && first) return fail(kOutsideScope);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    first = false;
    start = end + 1;
  }
  if (parts.empty() || is_excluded_index_path(relative)) return fail(kOutsideScope);
  return parts;
}

// A link was met on the way: name where it leads, so the message keeps telling
// "outside" from "inside" apart.
std::string link_refusal(const std::filesystem::path& root, const std::vector<std::string>& parts, std::size_t upto) {
  std::filesystem::path joined = root;
  for (std::size_t i = 0; i <= upto; ++i) joined /= parts[i];
  char resolved[PATH_MAX];
  if (::realpath(joined.c_str(), resolved) == nullptr) return kLinksRefused;
  const std::string target = resolved;
  const std::string base = root.string();
  const bool inside = target == base || (target.size() > base.size() && target.starts_with(base) &&
                                         (base.ends_with('/') || target[base.size()] == '/'));
  return inside ? kLinksRefused : kOutsideProject;
}

// Why opening one component failed, in the words of the index.
std::string open_failure(int dirfd, const std::filesystem::path& root, const std::vector<std::string>& parts,
                         std::size_t index, int err) {
  struct stat st {};
  if (::fstatat(dirfd, parts[index].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return link_refusal(root, parts, index);
  return os_error(err);
}

bool lines_within_limit(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    if (end != std::string_view::npos && line_end > start && text[line_end - 1] == '\r') --line_end;
    if (line_end - start > kMaxIndexedLineBytes) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// No NUL byte, valid UTF-8, no overlong line.
bool is_indexable_text(std::string_view text) {
  return std::memchr(text.data(), '\0', text.size()) == nullptr && is_valid_utf8(text) && lines_within_limit(text);
}

}  // namespace

Result<bool> read_indexed_source_into(const std::filesystem::path& root, std::string_view relative_path,
                                      std::string& buffer) {
  buffer.clear();
  auto parts = TRY(scoped_components(relative_path));
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(os_error(errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(open_failure(dir.get(), root, parts, i, errno));
    dir = std::move(next);
  }
  const std::size_t last = parts.size() - 1;
  // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below as not a regular file.
  Fd file(::openat(dir.get(), parts[last].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(open_failure(dir.get(), root, parts, last, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return false;

  // Sized from the metadata (one byte more shows growth), in the caller's buffer, whose
  // memory is reused from file to file.
  const std::size_t limit = kMaxIndexedFileBytes + 1;
  buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit));
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      if (buffer.size() >= limit) break;
      buffer.resize(std::min(limit, buffer.size() * 2));
    }
    const ssize_t n = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buffer.clear();
      return fail(os_error(err));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  if (buffer.size() > kMaxIndexedFileBytes || !is_indexable_text(buffer)) {
    buffer.clear();
    return false;
  }
  return true;
}

Result<std::optional<std::string>> read_indexed_source(const std::filesystem::path& root,
                                                       std::string_view relative_path) {
  std::string text;
  if (!TRY(read_indexed_source_into(root, relative_path, text))) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(text)};
}

}  // namespace movane::project_index
