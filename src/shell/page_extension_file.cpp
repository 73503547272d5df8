/*
 * Puts the page extension's bytes, held in this executable, on disk where a web process can load
 * them. write_page_extension tries the data directory first: write_into leaves a file with the
 * right bytes alone or replaces it, and maps_executable then finds out by trying whether the
 * result can be mapped. Only a folder that took the file but refused the mapping leads to a second
 * try under the runtime directory.
 */
#include "shell/page_extension_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>

#include <string>

#include "platform/os_error.h"
#include "platform/owned_fd.h"
#include "platform/read_fd.h"

extern "C" {
extern const char movane_page_extension[];
extern const char movane_page_extension_end[];
}

namespace movane::shell {
namespace {

constexpr char kFolder[] = "page-extension";
constexpr char kFile[] = "movane-page.so";

// Whether `path` is a plain file (not a link) holding exactly `bytes`.
bool holds(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail on a link, so a link counts as no match and write_into replaces
  // it.
  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  auto content = platform::read_fd_up_to(fd.get(), bytes.size());
  return content.ok() && content.value() && *content.value() == bytes;
}

// Whether the web process's loader could map `file` executable: a noexec mount refuses it.
bool maps_executable(const std::string& file, std::size_t size) {
  platform::OwnedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  // PROT_EXEC is the point of the test: on a noexec mount mmap fails with EPERM even though
  // reading works.
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return false;
  ::munmap(mapped, size);
  return true;
}

// Writes the module into `folder` unless it is there already; answers the file's path.
Result<std::string> write_into(const std::filesystem::path& folder, std::string_view bytes) {
  const std::string file = (folder / kFile).string();
  // An existing folder counts as success here; 0700 applies only to folders this call makes.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail("Cannot create " + folder.string() + ": " + platform::os_error_text(errno));
  if (!holds(file, bytes)) {
    // Written beside and renamed into place, so a web process starting meanwhile never loads half a file.
    GError* error = nullptr;
    if (!g_file_set_contents_full(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0500, &error)) {
      std::string text = "Cannot write " + file + ": " + error->message;
      g_error_free(error);
      return fail(std::move(text));
    }
  }
  return file;
}

}  // namespace

std::string_view embedded_page_extension() {
  return {movane_page_extension, static_cast<std::size_t>(movane_page_extension_end - movane_page_extension)};
}

Result<std::string> write_page_extension(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& runtime_dir) {
  const std::string_view bytes = embedded_page_extension();
  const std::filesystem::path folder = data_dir / kFolder;
  // A failed write returns its own error from TRY, without trying the fallback.
  if (maps_executable(TRY(write_into(folder, bytes)), bytes.size())) return folder.string();
  std::string refused = "The window's page extension cannot be loaded from " + folder.string() +
                        ": its file system does not allow running programs (mounted noexec)";
  if (runtime_dir.empty() || !runtime_dir.is_absolute()) return fail(std::move(refused) + ".");
  // With a trailing slash filename() is empty, so /data/movane/ takes the name from its parent
  // path and gives movane, as /data/movane does.
  const std::filesystem::path name = data_dir.has_filename() ? data_dir.filename() : data_dir.parent_path().filename();
  const std::filesystem::path fallback = runtime_dir / name / kFolder;
  auto file = write_into(fallback, bytes);
  if (file.ok() && maps_executable(file.value(), bytes.size())) return fallback.string();
  return fail(std::move(refused) + ", nor from " + fallback.string() + ".");
}

}  // namespace movane::shell
