#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/assets.h"

namespace movane::shell {
namespace {

TEST(Assets, PageIsEmbeddedAndServedAsHtml) {
  auto page = find_asset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<html"), std::string_view::npos);
  EXPECT_EQ(find_asset("/index.html")->bytes.data(), page->bytes.data());
  EXPECT_FALSE(find_asset("/missing.js"));
  EXPECT_FALSE(find_asset("index.html"));
  EXPECT_FALSE(find_asset("/../index.html"));
}

TEST(Assets, EveryBuiltFileIsEmbeddedByteForByte) {
  std::string dist = std::string(MOVANE_SOURCE_DIR) + "/ui/dist";
  std::ifstream probe(dist + "/index.html");
  if (!probe) GTEST_SKIP() << "no built front end";
  ASSERT_GT(kEmbeddedFileCount, 0u);
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    std::ifstream in(dist + kEmbeddedFiles[i].path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto asset = find_asset(kEmbeddedFiles[i].path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, bytes.str()) << kEmbeddedFiles[i].path;
  }
}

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
