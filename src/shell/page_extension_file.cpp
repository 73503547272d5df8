#include "shell/page_extension_file.h"

#include <fcntl.h>
#include <glib.h>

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
  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  auto content = platform::read_fd_up_to(fd.get(), bytes.size());
  return content.ok() && content.value() && *content.value() == bytes;
}

}  // namespace

std::string_view embedded_page_extension() {
  return {movane_page_extension, static_cast<std::size_t>(movane_page_extension_end - movane_page_extension)};
}

Result<std::string> write_page_extension(const std::filesystem::path& data_dir) {
  const std::string folder = (data_dir / kFolder).string();
  const std::string file = (data_dir / kFolder / kFile).string();
  const std::string_view bytes = embedded_page_extension();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail("Cannot create " + folder + ": " + platform::os_error_text(errno));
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
  return folder;
}

}  // namespace movane::shell
