/*
 * Checks what the project index answers to searches, symbol lookups, file maps, file reads and
 * status polls by writing small source trees and calling the index functions on them. The fixture
 * sets up a new data folder, kept apart from the indexed tree, and a new project folder, so no
 * index carries over between tests. The calls take the project's root path, except in one test
 * that builds the index state itself, holds its mutex and runs a pass before checking single hits.
 */
#include <gtest/gtest.h>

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

std::string numbered_lines(int count, const std::string& word = "line") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += word + " " + std::to_string(i) + "\n";
  return text;
}

class Queries : public testing::Test {
 protected:
  TempDir data;
  TempDir projects;
  fs::path folder;
  void SetUp() override {
    // The data folder applies to the whole process, so it is replaced before the test's first
    // index call; otherwise a database would land in the folder of the test before.
    pi::set_index_data_dir(data.path());
    folder = projects / "app";
    fs::create_directories(folder);
  }
  std::string root() const { return folder.string(); }
  json search(const std::string& query, std::size_t limit = 8) {
    auto answer = pi::search_project(root(), query, limit);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : json();
  }
  std::set<std::string> hit_paths(const json& answer) {
    std::set<std::string> paths;
    for (const auto& hit : answer["results"]) paths.insert(hit["path"]);
    return paths;
  }
};

TEST_F(Queries, SearchFindsPrefixesAcrossFilesWithStatusAndNote) {
  write_file(folder / "src/parser.rs", "fn parse_config() {}\n");
  write_file(folder / "src/render.ts", "export function drawWidgets() {}\n");
  // Both words are prefixes, `parse` of `parse_config` and `draw` of `drawWidgets`, and each is in
  // one file only. Both files are expected, so one matching term is enough for a hit.
  const json answer = search("parse draw");
  EXPECT_EQ(hit_paths(answer), (std::set<std::string>{"src/parser.rs", "src/render.ts"}));
  EXPECT_EQ(answer["note"],
            "Lexical source search. No matches do not prove code is absent. Use identifiers, paths "
            "or alternative terms; read targeted files if needed.");
  EXPECT_EQ(answer["status"]["files"], 2);
  const json& hit = answer["results"][0];
  EXPECT_EQ(hit.size(), 6u);
  EXPECT_EQ(hit["contentHash"].get<std::string>().size(), 64u);
  // Common words and single letters leave no terms to look for, which gives an empty list and not
  // an error.
  EXPECT_EQ(search("the and please a b")["results"], json::array());
  EXPECT_EQ(search("parse", 0)["results"], json::array());
  EXPECT_EQ(search("parse draw", 1)["results"].size(), 1u);
}

TEST_F(Queries, QueryLengthLimit) {
  EXPECT_TRUE(pi::search_project(root(), std::string(4000, 'q'), 8).ok());
  auto refused = pi::search_project(root(), std::string(4001, 'q'), 8);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Search query exceeds 4000 bytes");
}

TEST_F(Queries, OverlappingChunksOfOneFileNeverBothAppear) {
  // Chunks hold up to 50 lines and start 45 apart, so 120 lines give 1-50, 46-95 and 91-120, and
  // all three match. If the middle one were taken first, it would shut out both others and leave a
  // single result.
  write_file(folder / "notes.md", numbered_lines(120, "needle"));
  const json answer = search("needle", 8);
  ASSERT_EQ(answer["results"].size(), 2u);  // 1-50 and 91-120; 46-95 overlaps both
  std::set<std::pair<int, int>> ranges;
  for (const auto& hit : answer["results"]) ranges.insert({hit["startLine"].get<int>(), hit["endLine"].get<int>()});
  EXPECT_EQ(ranges, (std::set<std::pair<int, int>>{{1, 50}, {91, 120}}));
}

TEST_F(Queries, StaleHitIsDroppedAndTheSameCallSearchesAfresh) {
  write_file(folder / "a.rs", "fn alpha() {}\n");
  search("alpha");
  // Both texts are 14 bytes long and the old modification time is put back, so neither size nor
  // time shows the edit.
  const auto time = fs::last_write_time(folder / "a.rs");
  write_file(folder / "a.rs", "fn omega() {}\n");
  fs::last_write_time(folder / "a.rs", time);
  // `alpha` matches the stored text, which the file no longer holds; `omega` can be found only
  // once the file has been read again.
  const json answer = search("alpha omega");
  ASSERT_EQ(answer["results"].size(), 1u);
  EXPECT_EQ(answer["results"][0]["text"], "fn omega() {}");
  EXPECT_EQ(answer["results"][0]["contentHash"], pi::sha256_hex("fn omega() {}\n"));
}

TEST_F(Queries, BudgetCutsTheLastHit) {
  for (int i = 0; i < 12; ++i) {
    std::string text;
    // A line is 77 bytes, so a file is 3465 and the twelve together 41580, well over the 24000
    // allowed for the serialized results.
    for (int line = 0; line < 45; ++line) text += "bulky " + std::string(70, 'x') + "\n";
    write_file(folder / ("f" + std::to_string(i) + ".txt"), text);
  }
  const json answer = search("bulky", 12);
  const auto& results = answer["results"];
  ASSERT_GE(results.size(), 2u);
  EXPECT_LT(results.size(), 12u);
  EXPECT_LE(answer["results"].dump().size(), 24000u);
  bool cut = false;
  for (const auto& hit : results) cut = cut || hit["truncated"].get<bool>();
  // The budget may also run out between two hits, so a cut is not required. Where there is one,
  // the last hit carries it and its end line falls with its text.
  if (cut) {
    const auto& last = results.back();
    EXPECT_TRUE(last["truncated"].get<bool>());
    EXPECT_LT(last["endLine"].get<int>(), 45);
  }
}

TEST_F(Queries, VerifyCutsToTheBudgetAndLowersTheEndLine) {
  write_file(folder / "v.txt", numbered_lines(45));
  auto state = pi::make_index_state(folder, data / "verify.sqlite");
  ASSERT_TRUE(state.ok());
  std::lock_guard lock((*state)->mutex);
  ASSERT_TRUE(pi::reconcile_index(**state, false).ok());
  std::string excerpt = numbered_lines(45);
  excerpt.pop_back();
  auto hit = pi::verify_search_hit(**state, "v.txt", 1, 45, excerpt, 30);
  ASSERT_TRUE(hit.ok() && hit->has_value());
  EXPECT_EQ((*hit)->text, "line 1\nline 2\nline 3\nline 4");
  EXPECT_TRUE((*hit)->truncated);
  EXPECT_EQ((*hit)->endLine, 4u);
  write_file(folder / "v.txt", "changed\n");
  {
    // The flag is cleared so that finding it set below can only come from the stale check. The
    // block releases this lock before that call, which sets the flag.
    std::lock_guard pending((*state)->pending->mutex);
    (*state)->pending->needs_full = false;
  }
  auto stale = pi::verify_search_hit(**state, "v.txt", 1, 45, excerpt, 30);
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(stale->has_value());
  EXPECT_TRUE((*state)->pending->needs_full);
  auto missing = pi::verify_search_hit(**state, "nope.txt", 1, 1, "", 30);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Project index: "));
}

TEST_F(Queries, GetSymbolIgnoresAsciiCaseAndCutsLongDeclarations) {
  std::string body = "function Parse() {\n";
  for (int i = 0; i < 100; ++i) body += "  const v" + std::to_string(i) + " = " + std::string(50, '1') + ";\n";
  body += "}\nfunction PARSE2() {}\nclass ÄClass {}\n";
  write_file(folder / "p.js", body);
  auto answer = pi::get_symbol(root(), "parse");
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ((*answer)["results"].size(), 1u);
  const json& entry = (*answer)["results"][0];
  EXPECT_EQ(entry["name"], "Parse");
  EXPECT_EQ(entry["kind"], "function_declaration");
  EXPECT_EQ(entry["declarationEndLine"], 102);
  EXPECT_TRUE(entry["source"]["truncated"].get<bool>());
  EXPECT_LT(entry["source"]["endLine"].get<int>(), 102);
  EXPECT_EQ((*answer)["note"], "Exact declaration-name lookup; use search_project for other languages or references.");
  EXPECT_EQ((*answer)["supportedLanguages"], json::array({"TypeScript", "TSX", "JavaScript", "JSX", "Rust"}));
  EXPECT_EQ((*pi::get_symbol(root(), "äclass"))["results"].size(), 0u);
  EXPECT_EQ((*pi::get_symbol(root(), "ÄClass"))["results"].size(), 1u);
  EXPECT_TRUE(pi::get_symbol(root(), std::string(200, 'n')).ok());
  for (const std::string& bad : {std::string(), std::string(201, 'n')}) {
    auto refused = pi::get_symbol(root(), bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Enter a symbol name (maximum 200 bytes)");
  }
}

TEST_F(Queries, FileMapPutsManifestsFirst) {
  write_file(folder / "package.json", "{}\n");
  write_file(folder / "src/a.ts", "import x from \"y\";\n");
  write_file(folder / "Cargo.toml", "[package]\n");
  write_file(folder / "docs/README.md", "# docs\n");
  auto answer = pi::project_file_map(root());
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::string> order;
  for (const auto& entry : (*answer)["files"]) order.push_back(entry["path"]);
  // The two manifests come before files in folders, although `docs` would sort ahead of
  // `package.json`; between themselves they are in byte order, capitals first.
  EXPECT_EQ(order, (std::vector<std::string>{"Cargo.toml", "package.json", "docs/README.md", "src/a.ts"}));
  EXPECT_EQ((*answer)["files"][3]["imports"], "import x from \"y\";");
  EXPECT_EQ((*answer)["files"][3]["language"], "ts");
  EXPECT_FALSE((*answer)["truncated"].get<bool>());
  for (int i = 0; i < 130; ++i) write_file(folder / "many" / (std::to_string(i) + ".txt"), "x\n");
  answer = pi::project_file_map(root());
  EXPECT_EQ((*answer)["files"].size(), 120u);
  EXPECT_TRUE((*answer)["truncated"].get<bool>());
}

struct ReadRow {
  int file_lines;
  std::uint64_t start, end;
  std::uint64_t answer_end, total;
  bool truncated;
};

TEST_F(Queries, ReadProjectFileWindows) {
  const ReadRow rows[] = {{500, 1, 1000, 200, 500, true},
                          {150, 1, 1000, 150, 150, false},
                          {0, 1, 5, 1, 0, false},
                          {10, 10, 10, 10, 10, false}};
  for (const auto& row : rows) {
    write_file(folder / "f.txt", numbered_lines(row.file_lines));
    auto answer = pi::read_project_file(root(), "f.txt", row.start, row.end);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["endLine"], row.answer_end) << row.file_lines;
    EXPECT_EQ((*answer)["totalLines"], row.total);
    EXPECT_EQ((*answer)["truncated"], row.truncated);
    EXPECT_EQ((*answer)["path"], "f.txt");
  }
  write_file(folder / "f.txt", numbered_lines(500));
  const std::string range = "Provide a supported relative source path and a valid 1-based line range.";
  EXPECT_EQ(pi::read_project_file(root(), "f.txt", 0, 5).error(), range);
  EXPECT_EQ(pi::read_project_file(root(), "f.txt", 6, 5).error(), range);
  EXPECT_EQ(pi::read_project_file(root(), "image.png", 1, 5).error(), range);
  EXPECT_EQ(pi::read_project_file(root(), "f.txt", 501, 600).error(), "File contains 500 lines");
  // The length is given because a plain C string would end at the zero byte and leave the file
  // empty.
  write_file(folder / "bin.txt", std::string("\0", 1));
  EXPECT_EQ(pi::read_project_file(root(), "bin.txt", 1, 5).error(),
            "File is binary, too large or minified and cannot be read by this tool");
  EXPECT_EQ(pi::read_project_file(root(), "../x.txt", 1, 5).error(), "File is outside the indexed source scope");
}

TEST_F(Queries, ReadSourceCommandWindow) {
  write_file(folder / "short.rs", numbered_lines(50));
  write_file(folder / "long.rs", numbered_lines(500));
  auto a = pi::project_read_source(root(), "short.rs", 1);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)["endLine"], 50);
  EXPECT_FALSE((*a)["truncated"].get<bool>());
  auto b = pi::project_read_source(root(), "long.rs", 1);
  EXPECT_EQ((*b)["endLine"], 120);
  EXPECT_FALSE((*b)["truncated"].get<bool>());
  // Adding a 120-line window to the largest start would wrap round to a small end and bring the
  // range message; the answer has to be the one for a start past the last line.
  EXPECT_TRUE(pi::project_read_source(root(), "long.rs", UINT64_MAX).error().starts_with("File contains"));
}

TEST_F(Queries, IndexStatusCommandFirstPollAndRebuild) {
  write_file(folder / "a.rs", "fn a() {}\nfn b() {}\n");
  auto first = pi::project_index_status(root(), false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GT((*first)["updatedAt"].get<std::uint64_t>(), 0u);
  std::vector<std::string> keys;
  for (const auto& item : first->items()) keys.push_back(item.key());
  // The order counts too: an object sorted by key would put `changedFiles` first.
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "chunks", "symbols", "updatedAt", "changedFiles", "skippedFiles",
                                            "watching", "warning", "error"}));
  auto rebuilt = pi::project_index_status(root(), true);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ((*rebuilt)["files"], (*first)["files"]);
  EXPECT_EQ((*rebuilt)["chunks"], (*first)["chunks"]);
  EXPECT_EQ((*rebuilt)["symbols"], 2);
  // A rebuild takes in the unchanged file again, so it counts as changed while the totals stay the
  // same.
  EXPECT_EQ((*rebuilt)["changedFiles"], 1);
}

}  // namespace
