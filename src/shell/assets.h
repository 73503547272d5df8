#pragma once
// The front end's built files, embedded in the binary at build time.
#include <cstddef>
#include <optional>
#include <string_view>

namespace movane::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/..."
  const char* begin;
  const char* end;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

struct Asset {
  std::string_view bytes;
  std::string_view mime_type;
};

// Looks a request path up ("/" is the page); nothing for unknown paths.
std::optional<Asset> find_asset(std::string_view path);

// The MIME type served for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace movane::shell
