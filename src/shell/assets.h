#pragma once
// The front end's built files, embedded in the binary at build time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct NamedBytes {
  std::string_view path;
  std::string_view bytes;
};

// "'sha256-" + base64 of the SHA-256 of the bytes + "'": a script source of a
// Content-Security-Policy.
std::string csp_hash(std::string_view bytes);

// The hashes of the page's scripts among `files`: the entry module that "/index.html" loads,
// then the shell-call files of the opener, the updater and the process, each when present.
std::vector<std::string> script_hashes(const std::vector<NamedBytes>& files);

// script_hashes of the embedded files, computed on first use. No policy is configured, so
// nothing enforces them; they are the sources a policy would allow.
const std::vector<std::string>& csp_script_hashes();

}  // namespace movane::shell
