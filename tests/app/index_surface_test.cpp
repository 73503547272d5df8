// The index commands through the dispatcher, on a real folder.
#include <gtest/gtest.h>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

// Follows one project from picking through indexing, a rebuild and reading a source file, then
// checks what is left on disk.
TEST(IndexSurface, StatusRebuildAndSourceExcerpt) {
  DispatchEnv env;
  TempDir project;
  write_file(project / "src/lib.rs", "pub fn answer() -> u32 {\n    42\n}\n");
  write_file(project / "README.md", "# Demo\n");
  auto vars = env.vars();
  // project_pick answers with this folder, so no one has to choose one.
  vars["MOVANE_TEST_PICK"] = project.path().string();
  DispatchClient app(vars);
  auto picked = app.call("project_pick");
  ASSERT_TRUE(picked.ok) << picked.error;
  std::string id = picked.value["id"];
  auto status = app.call("project_index_status", {{"projectId", id}});
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["files"], 2);
  // Only a lower bound, so the test does not depend on what else the index counts as a symbol
  // besides the function.
  EXPECT_GE(status.value["symbols"].get<int>(), 1);
  auto rebuilt = app.call("project_index_status", {{"projectId", id}, {"rebuild", true}});
  ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
  // Still 2: a rebuild replaces the entries and does not add to them.
  EXPECT_EQ(rebuilt.value["files"], 2);
  auto excerpt = app.call("project_read_source", {{"projectId", id}, {"path", "src/lib.rs"}, {"startLine", 1}});
  ASSERT_TRUE(excerpt.ok) << excerpt.error;
  EXPECT_NE(excerpt.value.dump().find("answer"), std::string::npos) << excerpt.value.dump();
  auto outside = app.call("project_read_source", {{"projectId", id}, {"path", "../x"}, {"startLine", 1}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(app.call("project_index_status", {{"projectId", "nope"}}).error,
            "Project not found. Open its folder again.");
  EXPECT_EQ(app.finish(), 0);
  // Only names ending in .sqlite count, so a side file such as "x.sqlite-wal" is passed over. One
  // project gives one database, and neither the rebuild nor the unknown id may add another.
  int databases = 0;
  for (auto& e : std::filesystem::directory_iterator(env.data_dir() / "indexes"))
    databases += e.path().extension() == ".sqlite";
  EXPECT_EQ(databases, 1);
}

TEST(IndexSurface, SourcePathsWithNulBytesStayInsideTheProject) {
  DispatchEnv env;
  TempDir outer;
  write_file(outer / "proj/src/lib.rs", "pub fn answer() {}\n");
  write_file(outer / "leak.md", "outside the project\n");
  write_file(outer / "proj/.env", "TOKEN=secret\n");
  auto vars = env.vars();
  vars["MOVANE_TEST_PICK"] = (outer / "proj").string();
  DispatchClient app(vars);
  auto picked = app.call("project_pick");
  ASSERT_TRUE(picked.ok) << picked.error;
  std::string id = picked.value["id"];
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. Cut at the NUL
  // these paths read ".." and ".env", yet in full they end in ".md". A check on the full text
  // followed by an open on the cut one would therefore look at two different paths.
  for (const std::string& path : {"..\0/leak.md"s, ".env\0.md"s}) {
    auto read = app.call("project_read_source", {{"projectId", id}, {"path", path}, {"startLine", 1}});
    EXPECT_FALSE(read.ok) << read.value.dump();
    EXPECT_EQ(read.error, "File is outside the indexed source scope");
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace movane::testing
