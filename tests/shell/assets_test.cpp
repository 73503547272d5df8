/*
 * Checks the front end embedded in the program: looking files up by path, the script hashes for
 * the content security policy, and MIME types. The tests that compare with the built files read
 * them from ui/dist under the source folder and skip when its index.html cannot be read. Hashing
 * is tested first on made-up file lists and then on the embedded page.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/assets.h"

namespace movane::shell {
namespace {

// Paths are matched as they stand: the leading slash is required and ".." is not resolved.
TEST(Assets, PageIsEmbeddedAndServedAsHtml) {
  auto page = find_asset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<html"), std::string_view::npos);
  // Comparing the data pointers shows that both paths give the same embedded bytes, not two equal
  // copies.
  EXPECT_EQ(find_asset("/index.html")->bytes.data(), page->bytes.data());
  EXPECT_FALSE(find_asset("/missing.js"));
  EXPECT_FALSE(find_asset("index.html"));
  EXPECT_FALSE(find_asset("/../index.html"));
}

TEST(Assets, EveryBuiltFileIsEmbeddedByteForByte) {
  std::string dist = std::string(MOVANE_SOURCE_DIR) + "/ui/dist";
  std::ifstream probe(dist + "/index.html");
  if (!probe) GTEST_SKIP() << "no built front end";
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_GT(kEmbeddedFileCount, 0u);
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    // Embedded paths start with a slash, so they join directly to the folder name. Binary mode
    // keeps the bytes unchanged.
    std::ifstream in(dist + kEmbeddedFiles[i].path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto asset = find_asset(kEmbeddedFiles[i].path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, bytes.str()) << kEmbeddedFiles[i].path;
  }
}

// The expected values are base64 SHA-256 digests inside single quotes, the form a policy needs for
// a hash source.
TEST(ScriptHashes, SourceTextOfKnownDigests) {
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// The files are listed out of order on purpose: the result follows a fixed order of entry, opener,
// updater, process. The lazy view, the style sheet and the page add no hash.
TEST(ScriptHashes, EntryModuleThenTheShellCallFiles) {
  std::string page = R"(<html><head><link rel="icon" href="./favicon.ico">)"
                     R"(<script type="module" crossorigin src="./assets/index-Ab1.js"></script></head></html>)";
  std::vector<NamedBytes> files = {
      {"/assets/process-P.js", "process"},
      {"/assets/TerminalDock-T.js", "lazy view"},
      {"/assets/index-Ab1.js", "entry"},
      {"/assets/index-Ab1.css", "style"},
      {"/assets/updater-U.js", "updater"},
      {"/assets/opener-O.js", "opener"},
      {"/index.html", page},
  };
  EXPECT_EQ(script_hashes(files), (std::vector<std::string>{csp_hash("entry"), csp_hash("opener"), csp_hash("updater"),
                                                            csp_hash("process")}));
  // A page without a module script: only the shell-call files.
  files.back().bytes = "<html><script src=\"./assets/index-Ab1.js\"></script></html>";
  // The script tag lost its type="module", so the entry's hash is gone and the other three stay.
  EXPECT_EQ(script_hashes(files).size(), 3u);
}

// Gives an empty string when the file cannot be opened, which the next test uses to decide whether
// to skip.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ScriptHashes, EmbeddedPageScriptsMatchTheBuiltFiles) {
  std::string dist = std::string(MOVANE_SOURCE_DIR) + "/ui/dist";
  std::string page = read_file(dist + "/index.html");
  if (page.empty()) GTEST_SKIP() << "no built front end";
  auto at = page.find("assets/index-");
  ASSERT_NE(at, std::string::npos);
  // Cuts from the first match up to the closing quote, giving for instance "assets/index-Ab1.js".
  // The first match has to be the script, so the page must name it before any other index- file.
  std::string entry = page.substr(at, page.find('"', at) - at);
  std::vector<std::string> want = {csp_hash(read_file(dist + "/" + entry))};
  for (const char* name : {"opener", "updater", "process"}) {
    std::string found;
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
      std::string path = kEmbeddedFiles[i].path;
      // Searching backwards from position 0 makes this a prefix test. The rest of the file name
      // changes with its content, so it cannot be written here.
      if (path.rfind(std::string("/assets/") + name + "-", 0) == 0) found = path;
    }
    ASSERT_FALSE(found.empty()) << name;
    want.push_back(csp_hash(read_file(dist + found)));
  }
  EXPECT_EQ(csp_script_hashes(), want);
  EXPECT_EQ(&csp_script_hashes(), &csp_script_hashes());  // computed once
}

// The type comes from the extension of the last path segment, whatever its case. The dot in
// "/assets.d/noext" belongs to a folder and does not count.
TEST(Assets, MimeTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/index-DCJU120Q.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BzkVTfWI.css", "text/css; charset=utf-8"},
      {"/assets/font.woff2", "font/woff2"},
      {"/brand/movane-32.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}
}  // namespace
}  // namespace movane::shell
