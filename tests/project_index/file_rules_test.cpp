/*
 * Checks the rules that decide which project files may be indexed, then the reader that applies
 * such limits to real files. The first tests are tables of path strings and touch no disk. The
 * fixture tests write files, links and a pipe into a temporary project and read them back through
 * one helper. They tell apart an error, which carries a message, from a quiet refusal, which
 * succeeds without text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project_index/file_rules.h"
#include "project_index/safe_read.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

// The decision rests on the last path component, ignoring case. Some whole names pass without an
// extension, as Makefile does, and lock files fail even where their extension would pass, as in
// package-lock.json. A leading dot starts no extension, so .rs fails, and so does the empty
// extension of "name.".
TEST(FileRules, IndexableNames) {
  const std::pair<const char*, bool> rows[] = {{"Makefile", true},
                                               {"DOCKERFILE", true},
                                               {"justfile", true},
                                               {".gitignore", true},
                                               {".ignore", true},
                                               {".tarvixignore", true},
                                               {".movaneignore", true},
                                               {"Cargo.lock", false},
                                               {"yarn.lock", false},
                                               {"bun.lock", false},
                                               {"composer.lock", false},
                                               {"PNPM-LOCK.YAML", false},
                                               {"package-lock.json", false},
                                               {"main.RS", true},
                                               {"src/App.TSX", true},
                                               {"/abs/x.graphql", true},
                                               {"archive.tar.gz", false},
                                               {"image.png", false},
                                               {"README", false},
                                               {"README.md", true},
                                               {"name.", false},
                                               {"", false},
                                               {"a/..", false},
                                               {".rs", false},
                                               {"x.svelte", true}};
  for (const auto& [path, expected] : rows) EXPECT_EQ(pi::is_indexable_file(path), expected) << path;
}

// A match on one component is enough, folder or file, so keys.p12/inner.txt is excluded because of
// its folder. Names are compared by component and extension, not by substring: monkey.ts and
// .envrc stay allowed although they contain "key" and ".env".
TEST(FileRules, ExcludedPaths) {
  const std::pair<const char*, bool> rows[] = {{"src/build/gen.rs", true},
                                               {"Dist/a.js", true},
                                               {"x/node_modules/y.js", true},
                                               {".Git/config", true},
                                               {".env", true},
                                               {".env.local", true},
                                               {".envrc", false},
                                               {"server.key", true},
                                               {"certs/site.pem", true},
                                               {"keys.p12/inner.txt", true},
                                               {".pem", true},
                                               {"keys.json", false},
                                               {"monkey.ts", false},
                                               {"a/id_rsa", true},
                                               {"conf/Credentials.JSON", true},
                                               {"src/main.rs", false},
                                               {"mcp.json", true}};
  for (const auto& [path, expected] : rows) EXPECT_EQ(pi::is_excluded_index_path(path), expected) << path;
}

// The limit counts bytes. A text that is too long is cut back to the last line feed within the
// limit, so "a\nbc" at 3 first gives "a\nb" and then "a". Without a line feed it is cut at a
// character boundary: the third byte of "ab\xc3\xa9" is half a character and is dropped.
TEST(FileRules, TruncateText) {
  EXPECT_EQ(pi::truncate_text("abcdef", 3), "abc");
  EXPECT_EQ(pi::truncate_text("a\nbc", 3), "a");
  EXPECT_EQ(pi::truncate_text("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(pi::truncate_text("\nabcdef", 4), "");
  EXPECT_EQ(pi::truncate_text("fits", 4), "fits");
}

class ReadIndexedSource : public testing::Test {
 protected:
  TempDir dir;
  // The project is a subfolder of the temporary folder, so tests can place files outside the root
  // that still get cleaned up.
  fs::path root() const { return dir / "project"; }
  void SetUp() override { fs::create_directories(root()); }
  // There are three outcomes: an error, a success holding the text, and a success holding nothing
  // when the content is refused.
  movane::Result<std::optional<std::string>> read(const std::string& relative) {
    return pi::read_indexed_source(root(), relative);
  }
  // Gives "<ok>" for both kinds of success, so it cannot tell a refusal from a read; refused()
  // does that.
  std::string error_of(const std::string& relative) {
    auto result = read(relative);
    return result.ok() ? "<ok>" : result.error();
  }
  bool refused(const std::string& relative) {
    auto result = read(relative);
    return result.ok() && !result->has_value();
  }
};

// Malformed paths and excluded names share one message, and none of these files exists, so the
// answer comes from the path alone.
TEST_F(ReadIndexedSource, ScopeRefusals) {
  for (const char* path :
       {"../x.rs", "/x.rs", "./x.rs", "a/../x.rs", "node_modules/x.js", ".env", "", "src/.git/config"})
    EXPECT_EQ(error_of(path), "File is outside the indexed source scope") << path;
}

// The open calls stop at a NUL byte, the checks see the whole text: "..\0" is no "..", and
// "id_rsa\0.md" is no secret name, yet they would open ".." and "id_rsa".
TEST_F(ReadIndexedSource, NulBytesAreRefusedBeforeAnyOpen) {
  // These files exist, so a path cut at its NUL byte would reach something real instead of failing
  // as missing.
  write_file(dir / "leak.md", "outside the project");
  write_file(root() / "id_rsa", "secret");
  write_file(root() / "plain.md", "inside");
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. The size
  // identifies the row on failure: 11, 10 or 9.
  for (const std::string& path : {"..\0/leak.md"s, "id_rsa\0.md"s, "plain.md\0"s})
    EXPECT_EQ(error_of(path), "File is outside the indexed source scope") << path.size();
}

TEST_F(ReadIndexedSource, ReadsPlainAndNestedFiles) {
  write_file(root() / "src/lib.rs", "fn main() {}\n");
  write_file(root() / "a\\b.rs", "backslash is a name byte\n");
  EXPECT_EQ(read("src/lib.rs")->value(), "fn main() {}\n");
  // Empty and "." components are accepted inside a path, while a leading "./" is refused above.
  EXPECT_EQ(read("src//./lib.rs")->value(), "fn main() {}\n");
  EXPECT_EQ(read("a\\b.rs")->value(), "backslash is a name byte\n");
  EXPECT_EQ(error_of("missing.rs"), "No such file or directory");
}

TEST_F(ReadIndexedSource, LinksAreRefused) {
  write_file(dir / "outside/secret.rs", "x");
  write_file(root() / "inside/real.rs", "y");
  fs::create_directory_symlink(dir / "outside", root() / "out");
  fs::create_directory_symlink(root() / "inside", root() / "in");
  fs::create_symlink(root() / "inside/real.rs", root() / "alias.rs");
  // The message depends on where the link leads: a target outside the root is reported as outside
  // the project, one inside it as a symbolic link.
  EXPECT_EQ(error_of("out/secret.rs"), "File is outside the indexed project");
  EXPECT_EQ(error_of("in/real.rs"), "Symbolic links are not indexed");
  EXPECT_EQ(error_of("alias.rs"), "Symbolic links are not indexed");
}

TEST_F(ReadIndexedSource, ContentRefusals) {
  write_file(root() / "exact.txt", movane::test::text_of_size(524288));
  write_file(root() / "over.txt", movane::test::text_of_size(524289));
  const std::string line4000(4000, 'x');
  // The carriage return is not counted: with it the line would have 4001 bytes and be refused like
  // the next file.
  write_file(root() / "line4000.txt", line4000 + "\r\nend");
  write_file(root() / "line4001.txt", line4000 + "x\nend");
  write_file(root() / "nul.txt", std::string("a\0b", 3));
  // The byte 0xE9 opens a three-byte UTF-8 sequence that never follows, so the text is invalid.
  write_file(root() / "latin1.txt", "caf\xe9");
  // The folder and the pipe carry an indexable extension, so their file type must cause the
  // refusal, not their name.
  fs::create_directories(root() / "folder.rs");
  ::mkfifo((root() / "pipe.rs").c_str(), 0600);
  ASSERT_TRUE(read("exact.txt").value().has_value());
  EXPECT_EQ(read("exact.txt").value()->size(), 524288u);
  EXPECT_TRUE(read("line4000.txt").value().has_value());
  // Opening a pipe for reading normally waits for a writer, so the last row would hang if the
  // reader opened it in blocking mode.
  for (const char* path : {"over.txt", "line4001.txt", "nul.txt", "latin1.txt", "folder.rs", "pipe.rs"})
    EXPECT_TRUE(refused(path)) << path;
}

}  // namespace
