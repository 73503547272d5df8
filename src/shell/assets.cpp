/*
 * Serves the embedded front end from memory and computes script hashes for it. A request path is
 * matched exactly against the embedded table, and the answer holds views into that table, so no
 * bytes are copied. For the hashes, the page's HTML is searched for its module script, whose path
 * is then looked up among the same files, followed by the shell-call chunks found by name pattern.
 */
#include "shell/assets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <string>

namespace movane::shell {

std::string_view mime_type_for(std::string_view path) {
  static const struct {
    std::string_view ext, type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // Taken from the last dot, so "/app.min.JS" gives ".JS", lowercased below to match the table.
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& f = kEmbeddedFiles[i];
    if (path == f.path)
      return Asset{std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin)), mime_type_for(path)};
  }
  return std::nullopt;
}

std::string csp_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL, hence the
  // extra byte. The 32 bytes of a SHA-256 become 44 characters, and the returned length leaves the
  // NUL out.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)) + "'";
}

namespace {

// "./assets/x.js" and "/assets/x.js" both name the embedded "/assets/x.js".
std::string page_path(std::string src) {
  if (src.rfind("./", 0) == 0) src.erase(0, 1);
  // A bare "assets/x.js" gains its leading slash here, since embedded paths start with one.
  if (src.empty() || src[0] != '/') src.insert(0, "/");
  return src;
}

// Finds each script tag first and then tests its attributes separately, so type and src may come
// in either order. The first module tag with a src wins; an empty string means there is none.
std::string entry_module(std::string_view page) {
  static const std::regex tag(R"re(<script\b[^>]*>)re", std::regex::icase);
  static const std::regex module(R"re(\btype\s*=\s*"module")re", std::regex::icase);
  static const std::regex src(R"re(\bsrc\s*=\s*"([^"]+)")re", std::regex::icase);
  std::string text(page);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string element = it->str();
    std::smatch m;
    if (std::regex_search(element, module) && std::regex_search(element, m, src)) return page_path(m[1].str());
  }
  return "";
}

}  // namespace

std::vector<std::string> script_hashes(const std::vector<NamedBytes>& files) {
  auto find = [&](auto matches) -> const NamedBytes* {
    for (const NamedBytes& f : files)
      if (matches(f.path)) return &f;
    return nullptr;
  };
  std::vector<std::string> out;
  const NamedBytes* page = find([](std::string_view p) { return p == "/index.html"; });
  std::string entry = page ? entry_module(page->bytes) : "";
  // With no page or no module script the entry is empty, and the guard keeps it from matching a
  // file whose path is empty too.
  if (const NamedBytes* f = find([&](std::string_view p) { return !entry.empty() && p == entry; }))
    out.push_back(csp_hash(f->bytes));
  // The shell-call modules keep their file names (and a content hash) in the built chunk names.
  for (std::string_view name : {"opener", "updater", "process"}) {
    std::string prefix = "/assets/" + std::string(name) + "-";
    auto shell_call = [&](std::string_view p) {
      // The length check demands at least one character between the hyphen and the extension:
      // "/assets/opener-.js" has 18 characters, exactly the prefix's 15 plus 3, and is refused.
      return p.rfind(prefix, 0) == 0 && p.size() > prefix.size() + 3 && p.substr(p.size() - 3) == ".js";
    };
    if (const NamedBytes* f = find(shell_call)) out.push_back(csp_hash(f->bytes));
  }
  return out;
}

const std::vector<std::string>& csp_script_hashes() {
  // A function-local static is initialized once even when several threads arrive together, so the
  // reference handed out stays valid and the hashing is not repeated.
  static const std::vector<std::string> hashes = [] {
    std::vector<NamedBytes> files;
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
      const EmbeddedFile& f = kEmbeddedFiles[i];
      files.push_back({f.path, std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin))});
    }
    return script_hashes(files);
  }();
  return hashes;
}

}  // namespace movane::shell
