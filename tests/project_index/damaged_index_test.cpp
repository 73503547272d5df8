// A damaged index database is derived data: the index replaces it and builds itself again.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/lookups.h"
#include "project_index/search.h"
#include "project_index/sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::TempDir;
using movane::test::write_file;
using nlohmann::json;

namespace {

constexpr int kFiles = 24;

// Letters only, so that the word is one search term.
std::string word_of(int file) { return std::string("marker") + char('a' + file / 26) + char('a' + file % 26); }

// Enough text for the database to span many pages, each file findable by a word of its own.
void make_project(const fs::path& root) {
  for (int i = 0; i < kFiles; ++i) {
    std::string text = "pub fn " + word_of(i) + "() -> u32 {\n";
    for (int line = 0; line < 300; ++line)
      text += "    let value" + std::to_string(line) + " = compute_" + std::to_string(i * 1000 + line) + "();\n";
    text += "    0\n}\n";
    write_file(root / ("src/m" + std::to_string(i) + ".rs"), text);
  }
}

// Replaces bytes in place with noise from the caller's generator, so successive calls continue one
// sequence instead of repeating the same bytes.
void overwrite(const fs::path& file, std::uintmax_t offset, std::size_t bytes, std::mt19937& random) {
  std::string noise(bytes, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Opening with in as well as out keeps the existing content; out alone would truncate the file.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  ASSERT_TRUE(out.good()) << file;
}

// SQLite stores its page size big-endian at byte 16 of the file: 0x10 0x00 gives 4096. The value
// 65536 does not fit in two bytes and is stored as 1.
std::uintmax_t page_size_of(const fs::path& file) {
  unsigned char header[18] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::uintmax_t size = header[16] << 8 | header[17];
  return size == 1 ? 65536 : size;
}

enum class Damage { header, half, first_4096_bytes, middle_pages, files_table };

// Asks SQLite's dbstat table which pages belong to one b-tree. Indexes are listed under their own
// names, so the pages of the table's automatic key index are not in the result.
std::vector<std::int64_t> pages_of_table(const fs::path& file, const char* table) {
  auto db = pi::Database::open(file.string());
  EXPECT_TRUE(db.ok()) << db.error();
  auto stmt = db->prepare("SELECT pageno FROM dbstat WHERE name=?1");
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  std::vector<std::int64_t> pages;
  stmt->bind(1, std::string_view(table));
  // The loop ends at the last row and also on a failed step, so an error shortens the list instead
  // of being reported.
  for (auto row = stmt->step(); row.ok() && *row; row = stmt->step()) pages.push_back(stmt->column_int(0));
  return pages;
}

// Returns error text in place of the result, so a caller comparing with "ok" sees the reason in
// the failure message. The first row is enough, because a sound database gives the single row
// "ok".
std::string integrity_of(const fs::path& file) {
  auto db = pi::Database::open(file.string());
  if (!db.ok()) return db.error();
  auto stmt = db->prepare("PRAGMA integrity_check");
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  return stmt->column_text(0);
}

void damage(const fs::path& file, Damage kind) {
  // The fixed seed makes the noise the same on each run.
  std::mt19937 random(39);
  const std::uintmax_t size = fs::file_size(file);
  switch (kind) {
    case Damage::header:
      // SQLite's database header is exactly the first 100 bytes.
      overwrite(file, 0, 100, random);
      break;
    case Damage::half:
      // The header survives here, while the pages in the second half are gone.
      fs::resize_file(file, size / 2);
      break;
    case Damage::first_4096_bytes:
      fs::resize_file(file, 4096);
      break;
    case Damage::middle_pages: {
      const std::uintmax_t page = page_size_of(file), pages = size / page;
      ASSERT_GE(pages, 8u) << "the fixture is too small to damage pages in the middle";
      // Covers the middle half by zero-based page: with 8 pages it visits 2 to 5 and overwrites
      // about half of them. Page 0, which holds the header and the schema root, stays intact.
      for (std::uintmax_t at = pages / 4; at < pages - pages / 4; ++at)
        if (random() % 2) overwrite(file, at * page, page, random);
      break;
    }
    case Damage::files_table: {
      // What every pass reads first, while the schema stays sound.
      const std::uintmax_t page = page_size_of(file);
      const auto pages = pages_of_table(file, "files");
      ASSERT_FALSE(pages.empty());
      // SQLite numbers pages from 1, so page 3 starts at offset 2 * page.
      for (std::int64_t number : pages) overwrite(file, (number - 1) * page, page, random);
      break;
    }
  }
}

struct Case {
  const char* name;
  Damage damage;
};
// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Builds an index file directly, lets a test damage it, then reaches the same file through the
// calls that take a project path. The data folder and the project are separate, so the database is
// not among the files being indexed.
class DamagedIndex : public testing::TestWithParam<Case> {
 protected:
  TempDir data;
  TempDir project;
  fs::path database;
  void SetUp() override {
    pi::set_index_data_dir(data.path());
    make_project(project.path());
    // This must be the path the project-level calls work out for themselves: the SHA-256 of the
    // project path under indexes. Otherwise the damage would hit a file they do not open.
    database = data / "indexes" / (pi::sha256_hex(project.path().string()) + ".sqlite");
  }
  // Runs before the TempDir members are destroyed, so the index is forgotten while its folders
  // still exist.
  void TearDown() override { pi::forget_project_index(project.path().string()); }

  // The index as the app builds it, then closed as at exit.
  void build_and_close() {
    fs::create_directories(database.parent_path());
    auto state = pi::make_index_state(project.path(), database);
    ASSERT_TRUE(state.ok()) << state.error();
    // Declared after state, so the mutex is unlocked before this function gives up its pointer to
    // the object holding it.
    std::lock_guard lock((*state)->mutex);
    ASSERT_TRUE(pi::reconcile_index(**state, false).ok());
    ASSERT_EQ((*state)->status.files, static_cast<std::uint64_t>(kFiles));
  }

  void expect_fully_indexed_and_searchable() {
    auto status = pi::project_index_status(project.path().string(), false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["files"], kFiles);
    EXPECT_EQ((*status)["error"], nullptr);
    for (int i = 0; i < kFiles; ++i) {
      // Searching for each file's own word finds a partial rebuild that a correct file count alone
      // would not show.
      auto found = pi::search_project(project.path().string(), word_of(i), 4);
      ASSERT_TRUE(found.ok()) << found.error();
      ASSERT_FALSE((*found)["results"].empty()) << word_of(i);
      EXPECT_EQ((*found)["results"][0]["path"], "src/m" + std::to_string(i) + ".rs");
    }
    // The last file, number 23, has the word markerax.
    auto symbol = pi::get_symbol(project.path().string(), word_of(kFiles - 1));
    ASSERT_TRUE(symbol.ok()) << symbol.error();
    EXPECT_EQ((*symbol)["results"].size(), 1u);
    auto map = pi::project_file_map(project.path().string());
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ((*map)["files"].size(), static_cast<std::size_t>(kFiles));
    // Reads the file through a separate connection, so the check covers what the rebuild stored
    // and not just the answers above.
    EXPECT_EQ(integrity_of(database), "ok");
  }
};

// Each damage on a closed file, then a start: the first status, search, symbol lookup and file
// map all answer from a sound index, whether the open, the pass or a query meets the damage.
TEST_P(DamagedIndex, AStartAfterTheDamageBuildsTheIndexAgain) {
  build_and_close();
  damage(database, GetParam().damage);
  expect_fully_indexed_and_searchable();
}

// A search is the first to meet the damage: it heals the index and answers, as does a rebuild.
TEST_P(DamagedIndex, ASearchOrARebuildThatMeetsTheDamageHealsIt) {
  build_and_close();
  damage(database, GetParam().damage);
  auto found = pi::search_project(project.path().string(), word_of(3), 4);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_FALSE((*found)["results"].empty());
  for (const json& hit : (*found)["results"]) EXPECT_EQ(hit["path"], "src/m3.rs");
  auto rebuilt = pi::project_index_status(project.path().string(), true);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  EXPECT_EQ((*rebuilt)["files"], kFiles);
  // A forced rebuild counts all 24 files as changed, although the search before it already left a
  // working index.
  EXPECT_EQ((*rebuilt)["changedFiles"], kFiles);
  expect_fully_indexed_and_searchable();
}

// The case names become part of the test names, where GoogleTest does not allow spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedIndex,
                         testing::Values(Case{"HeaderOverwritten", Damage::header},
                                         Case{"TruncatedToHalf", Damage::half},
                                         Case{"TruncatedTo4096Bytes", Damage::first_4096_bytes},
                                         Case{"RandomPagesInTheMiddle", Damage::middle_pages},
                                         Case{"FilesTableOverwritten", Damage::files_table}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
