/*
 * Checks how files become chunks and how an indexing pass brings the database in line with the
 * folder. The fixture opens one index state over a temporary project. Tests change files, run a
 * pass under the state's mutex, then compare the status counters with rows read through the same
 * connection. Since the state lives across passes, each step in a test builds on the rows and
 * pending changes left by the one before.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/indexing_pass.h"
#include "project_index/sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

std::string short_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Keeps just the first and last line of each chunk, both counted from 1 and inclusive.
Ranges ranges_of(std::string_view text) {
  Ranges out;
  for (const auto& chunk : pi::chunk_text(text)) out.emplace_back(chunk.start_line, chunk.end_line);
  return out;
}

TEST(Chunks, Boundaries) {
  // A chunk holds up to 50 lines and the next one repeats the last 5: after 1 to 50 it starts at
  // 46, after 46 to 95 at 91.
  EXPECT_EQ(ranges_of(short_lines(120)), (Ranges{{1, 50}, {46, 95}, {91, 120}}));
  EXPECT_EQ(ranges_of(short_lines(7)), (Ranges{{1, 7}}));
  EXPECT_EQ(ranges_of(short_lines(52)), (Ranges{{1, 50}, {46, 52}}));
  EXPECT_EQ(ranges_of(""), Ranges{});
  std::string wide;
  for (int i = 0; i < 7; ++i) wide += std::string(1000, 'w') + "\n";
  EXPECT_EQ(ranges_of(wide), (Ranges{{1, 3}, {4, 6}, {7, 7}}));
}

TEST(Chunks, CrlfGivesLineFeedsOnly) {
  const auto chunks = pi::chunk_text("a\r\nb\r\nc");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "a\nb\nc");
}

TEST(Sha256, Hex) {
  EXPECT_EQ(pi::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class IndexPass : public testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, so this pointer is released before the temporary folder object is
  // destroyed.
  std::shared_ptr<pi::IndexState> state;
  fs::path root() const { return dir / "project"; }

  void SetUp() override {
    fs::create_directories(root());
    // The database sits beside the project folder, so a pass does not meet its own files and the
    // database survives when a test removes the root.
    auto made = pi::make_index_state(root(), dir / "index.sqlite");
    ASSERT_TRUE(made.ok()) << made.error();
    state = *made;
  }
  movane::Status pass() {
    std::lock_guard lock(state->mutex);
    return pi::reconcile_index(*state, false);
  }
  // Reads the column without checking that a row came, so it suits queries that always return one,
  // such as count(*).
  std::int64_t count(const std::string& sql) {
    auto stmt = state->connection.prepare(sql.c_str());
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().ok());
    return stmt->column_int(0);
  }
  std::string text(const std::string& sql) {
    auto stmt = state->connection.prepare(sql.c_str());
    EXPECT_TRUE(stmt.ok());
    auto row = stmt->step();
    return row.ok() && *row ? stmt->column_text(0) : "<none>";
  }
  // Stands in for a change report. The pending set has its own mutex, apart from the one held
  // during a pass.
  void mark_changed(const fs::path& path) {
    std::lock_guard lock(state->pending->mutex);
    state->pending->changed.insert(path);
  }
};

TEST_F(IndexPass, SchemaIsTheExactBatch) {
  // The length pins the whole schema text, so even an added space fails here.
  EXPECT_EQ(std::strlen(pi::index_schema), 895u);
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count("PRAGMA user_version"), 1);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"files",
       "CREATE TABLE files(path TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, hash TEXT NOT NULL, language TEXT NOT "
       "NULL, imports TEXT NOT NULL)"},
      {"chunks",
       "CREATE TABLE chunks(id INTEGER PRIMARY KEY, path TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER "
       "NOT NULL, text TEXT NOT NULL)"},
      {"chunks_path", "CREATE INDEX chunks_path ON chunks(path)"},
      {"search", "CREATE VIRTUAL TABLE search USING fts5(path, symbols, terms, content, tokenize='unicode61')"},
      {"symbols",
       "CREATE TABLE symbols(path TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, start_line INTEGER NOT NULL, "
       "end_line INTEGER NOT NULL)"},
      {"symbols_name", "CREATE INDEX symbols_name ON symbols(name COLLATE NOCASE)"},
      {"symbols_path", "CREATE INDEX symbols_path ON symbols(path)"}};
  // SQLite keeps the text of these CREATE statements, so the comparison also covers spacing. The
  // shadow tables FTS5 adds for search are not in the list.
  for (const auto& [name, sql] : expected)
    EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name='" + name + "'"), sql) << name;
}

TEST_F(IndexPass, FreshSecondTouchedEditedDeleted) {
  write_file(root() / "src/main.rs", "fn main() {}\nstruct Thing;\n");
  write_file(root() / "README.md", short_lines(120));
  write_file(root() / ".eslintrc.json", "{}\n");
  write_file(root() / "empty.txt", "");
  write_file(root() / "bin.txt", std::string("a\0b", 3));
  write_file(root() / "node_modules/x.js", "x\n");
  write_file(root() / ".env.local", "K=V\n");
  write_file(root() / "id_rsa", "key\n");
  write_file(root() / "image.png", "png\n");
  write_file(root() / ".movaneignore", "ignored.rs\n");
  write_file(root() / "ignored.rs", "fn hidden() {}\n");
  ASSERT_TRUE(pass().ok()) << state->status.error.value_or("");
  EXPECT_EQ(state->status.files, 5u);  // main.rs, README.md, .eslintrc.json, empty.txt, .movaneignore
  EXPECT_EQ(state->status.changedFiles, 5u);
  // Only bin.txt counts as skipped, for its NUL byte. Files left out by name or by an ignore rule
  // are not counted.
  EXPECT_EQ(state->status.skippedFiles, 1u);
  EXPECT_EQ(state->status.symbols, 2u);
  // README.md gives three chunks for its 120 lines, and main.rs, .eslintrc.json and .movaneignore
  // give one each. The empty file is counted as a file but has no chunk.
  EXPECT_EQ(state->status.chunks, 3u + 1 + 1 + 1);
  EXPECT_GT(state->status.updatedAt, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE path='empty.txt'"), 0);
  EXPECT_EQ(text("SELECT language FROM files WHERE path='src/main.rs'"), "rs");
  EXPECT_EQ(text("SELECT language FROM files WHERE path='.movaneignore'"), "text");
  EXPECT_EQ(text("SELECT symbols FROM search WHERE path='src/main.rs'"), "main Thing");
  // Path words come first, then symbol names, then words of the text, in lower case and without
  // repeats: main occurs in all three but is listed once.
  EXPECT_EQ(text("SELECT terms FROM search WHERE path='src/main.rs'"), "src main rs thing fn struct");
  EXPECT_EQ(count("SELECT count(*) FROM search WHERE search MATCH 'thing'"), 1);

  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(state->status.changedFiles, 0u);
  // The counters describe the latest pass, so the binary file is counted again although nothing
  // changed.
  EXPECT_EQ(state->status.skippedFiles, 1u);

  // Touched but not edited: only the fingerprint moves.
  const std::string before = text("SELECT fingerprint FROM files WHERE path='src/main.rs'");
  struct timespec times[2] = {{1000, 5}, {1000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "src/main.rs").c_str(), times, 0), 0);
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(state->status.changedFiles, 0u);
  EXPECT_NE(text("SELECT fingerprint FROM files WHERE path='src/main.rs'"), before);
  // A fingerprint is the size, a colon and the modification time in nanoseconds: 1000 s and 5 ns
  // on this 27-byte file give 27:1000000000005.
  EXPECT_EQ(text("SELECT fingerprint FROM files WHERE path='src/main.rs'"),
            std::to_string(fs::file_size(root() / "src/main.rs")) + ":1000000000005");

  write_file(root() / "src/main.rs", "fn renamed() {}\n");
  fs::remove(root() / "README.md");
  ASSERT_TRUE(pass().ok());
  // One edited file and one deleted file; a removal counts as a change too.
  EXPECT_EQ(state->status.changedFiles, 2u);
  EXPECT_EQ(text("SELECT name FROM symbols WHERE path='src/main.rs'"), "renamed");
  EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE path='README.md'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search WHERE path='README.md'"), 0);
}

TEST_F(IndexPass, SizeLimitAndVanishedRows) {
  write_file(root() / "exact.txt", movane::test::text_of_size(524288));
  write_file(root() / "grows.txt", "small\n");
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(state->status.files, 2u);
  // One byte over the limit. The file was indexed before, so its old row must go: it counts as
  // skipped and, through the removal, as changed.
  write_file(root() / "grows.txt", std::string(524289, 'b'));
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(state->status.files, 1u);
  EXPECT_EQ(state->status.skippedFiles, 1u);
  EXPECT_EQ(state->status.changedFiles, 1u);
}

TEST_F(IndexPass, ChangedDirectoryRereadsFilesBelowIt) {
  write_file(root() / "pkg/a.rs", "fn a() {}\n");
  ASSERT_TRUE(pass().ok());
  // Same size and time, new content: only a reported change makes the pass look.
  const auto time = fs::last_write_time(root() / "pkg/a.rs");
  write_file(root() / "pkg/a.rs", "fn b() {}\n");
  fs::last_write_time(root() / "pkg/a.rs", time);
  ASSERT_TRUE(pass().ok());
  // The fingerprint still matches, so the pass keeps the old symbol without reading the file.
  EXPECT_EQ(text("SELECT name FROM symbols"), "a");
  // The folder is marked, not the file, so the mark has to reach the files below it.
  mark_changed(root() / "pkg");
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(text("SELECT name FROM symbols"), "b");
  EXPECT_EQ(state->status.changedFiles, 1u);
}

TEST_F(IndexPass, FileLimitFailsAndKeepsTheDatabase) {
  write_file(root() / "first.rs", "fn first() {}\n");
  ASSERT_TRUE(pass().ok());
  for (std::size_t i = 0; i < pi::kMaxIndexedFiles; ++i) {
    // Spreads the files over 50 folders of 1000; file 12345 goes into d12.
    const fs::path folder = root() / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    std::FILE* f = std::fopen((folder / (std::to_string(i) + ".txt")).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // first.rs + 50000 new files: one too many.
  auto result = pass();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Project exceeds the 50000 source-file limit. Exclude generated directories with .movaneignore.");
  EXPECT_EQ(state->status.error, result.error());
  // The failed pass leaves the earlier count and row in place, and sets needs_full.
  EXPECT_EQ(state->status.files, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 1);
  EXPECT_TRUE(state->pending->needs_full);

  // Without first.rs exactly 50000 files remain, which shows that the limit itself is allowed and
  // that a good pass clears the error.
  fs::remove(root() / "first.rs");
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(state->status.files, 50000u);
  EXPECT_FALSE(state->status.error.has_value());
}

TEST_F(IndexPass, MissingRootIsReported) {
  fs::remove_all(root());
  auto result = pass();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The indexed project folder is unavailable");
}

TEST(IndexStatusValue, KeysInByteOrder) {
  pi::IndexStatus status;
  status.warning = pi::kWatchUnavailable;
  // Comparing the dumped text fixes the key order, and shows that an unset error is written as
  // null instead of being left out.
  EXPECT_EQ(pi::index_status_to_value(status).dump(),
            "{\"changedFiles\":0,\"chunks\":0,\"error\":null,\"files\":0,\"skippedFiles\":0,"
            "\"symbols\":0,\"updatedAt\":0,\"warning\":\"File watching unavailable; changes are "
            "reconciled before every search.\",\"watching\":false}");
}

}  // namespace
