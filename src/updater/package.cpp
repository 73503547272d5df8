/*
 * Streams a gzip-compressed tar and swaps the program inside it into place through a temporary
 * file in the target's folder. install_package creates that file, extract_executable walks the tar
 * headers until it meets a plain file named movane and copies its bytes, and the copy then gets
 * its mode, is flushed and closed, and is renamed over the target. The order matters: only the
 * rename touches the target's name, so a failure before it leaves the old program in place and
 * PendingFile's destructor removes the partial copy.
 */
#include "updater/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/owned_fd.h"

namespace movane::updater {
namespace {

namespace fs = std::filesystem;

struct GzClose {
  void operator()(gzFile_s* f) const { gzclose(f); }
};
using Gz = std::unique_ptr<gzFile_s, GzClose>;

// A temporary file that is removed unless it was renamed into place.
class PendingFile {
 public:
  explicit PendingFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PendingFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  Status close();
  // An empty path tells the destructor there is nothing to unlink.
  void keep() { path_.clear(); }

 private:
  std::string path_;
  platform::OwnedFd fd_;
};

// Reads errno, so call it straight after the failed call, before another one can overwrite it.
std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status PendingFile::close() {
  // release() gives up ownership first, so the destructor does not close the same descriptor
  // number again. If fsync fails, close is skipped and the descriptor stays with fd_.
  if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0) return fail(system_text("Cannot write the update"));
  return {};
}

// Octal numbers of a tar header field (NUL or space terminated).
unsigned long long octal(const char* field, std::size_t size) {
  unsigned long long v = 0;
  // Stops at the first byte that is not an octal digit: "00000001750" gives 1*512 + 7*64 + 5*8 =
  // 1000, and a field without leading digits gives 0.
  for (std::size_t i = 0; i < size && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + (field[i] - '0');
  return v;
}

// True only when all `size` bytes arrived; end of data and a read error both answer false. gzread
// may return less than asked, hence the loop.
bool read_exact(gzFile_s* gz, char* out, std::size_t size) {
  while (size > 0) {
    int n = gzread(gz, out, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool header_is_zero(const std::array<char, 512>& h) {
  for (char c : h)
    if (c != 0) return false;
  return true;
}

std::string entry_name(const std::array<char, 512>& h) {
  // A name that fills all 100 bytes has no terminating NUL, so the length is bounded by the field.
  std::string name(h.data(), strnlen(h.data(), 100));
  std::string prefix(h.data() + 345, strnlen(h.data() + 345, 155));
  // Long paths are split over two header fields. After the join, leading "./" is dropped, so
  // "./movane" and "movane" both match.
  if (!prefix.empty()) name = prefix + "/" + name;
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

// Copies the package's `movane` entry into `out`.
Status extract_executable(const std::string& package, int out) {
  Gz gz(gzopen(package.c_str(), "rb"));
  if (!gz) return fail("Cannot read the update package.");
  std::array<char, 512> header;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (!read_exact(gz.get(), header.data(), header.size())) return fail("The update package is damaged.");
    if (header_is_zero(header)) break;
    unsigned long long size = octal(header.data() + 124, 12);
    char type = header[156];
    // Entry data fills whole 512-byte blocks: for size 1000, (1000 + 511) / 512 = 2 blocks, so
    // 1024 bytes lie before the next header.
    unsigned long long padded = (size + 511) / 512 * 512;
    // '0' and NUL both mark a regular file in tar; a folder or link named movane is passed over.
    if (entry_name(header) == "movane" && (type == '0' || type == '\0')) {
      if (size == 0) return fail("The update package's movane executable is empty.");
      for (unsigned long long left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, buffer.size()));
        if (!read_exact(gz.get(), buffer.data(), n)) return fail("The update package is damaged.");
        for (std::size_t done = 0; done < n;) {
          ssize_t w = ::write(out, buffer.data() + done, n - done);
          // Interrupted before anything was written, so the same bytes are tried again.
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return fail(system_text("Cannot write the update"));
          done += static_cast<std::size_t>(w);
        }
        left -= n;
      }
      return {};
    }
    // Skipping means reading and dropping the data with its padding; otherwise the next header
    // read would start inside this entry.
    for (unsigned long long left = padded; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, buffer.size()));
      if (!read_exact(gz.get(), buffer.data(), n)) return fail("The update package is damaged.");
      left -= n;
    }
  }
  return fail("The update package holds no movane executable.");
}

}  // namespace

Status install_package(const std::string& package, const std::string& target) {
  std::string folder = fs::path(target).parent_path().string();
  std::string pattern = folder + "/.movane-install-XXXXXX";
  // mkstemp writes the chosen name into `pattern` itself, so PendingFile must be built after this
  // call.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(system_text("Cannot install the update in " + folder));
  PendingFile file(pattern, fd);
  TRY(extract_executable(package, file.fd()));
  // The entry's own mode is not trusted: set-id bits or group and world write would carry over,
  // and a mode without execute leaves a program the relaunch cannot start.
  if (::fchmod(file.fd(), 0755) != 0) return fail(system_text("Cannot install the update"));
  // Closed before the rename, because Linux refuses to execute a file that is still open for
  // writing.
  TRY(file.close());
  if (::rename(file.path().c_str(), target.c_str()) != 0) return fail(system_text("Cannot replace " + target));
  file.keep();
  platform::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored: the target is already replaced by now, so a failed folder sync does not
  // fail the install.
  if (dir) ::fsync(dir.get());
  return {};
}

// The first call fixes the answer for the whole process, including the empty string given when the
// link cannot be read.
const std::string& running_executable() {
  static const std::string path = [] {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }();
  return path;
}

}  // namespace movane::updater
