/*
 * Answers questions about a project: where a symbol is declared, which files there are, what a
 * range of a file says and how the index stands. Symbol and file map lookups open the index, lock
 * it, reconcile it and only then query through query_index, which may rebuild a damaged database
 * and ask again. Reading a file goes to the folder itself and needs neither index nor lock.
 * Answers are cut to budgets of rows, lines or bytes.
 */
#include "project_index/lookups.h"

#include <algorithm>
#include <limits>

#include "project_index/file_rules.h"
#include "project_index/index_watch.h"
#include "project_index/query_support.h"
#include "project_index/safe_read.h"
#include "project_index/search.h"
#include "project_index/sha256.h"

namespace movane::project_index {
namespace {

constexpr std::size_t kMaxSymbolName = 200;
constexpr std::size_t kMapImportBytes = 200;
constexpr std::size_t kMaxRelativePath = 2000;
constexpr std::uint64_t kMaxReadLines = 200;
constexpr std::size_t kMaxReadBytes = 12000;
constexpr const char* kSymbolNote =
    "Exact declaration-name lookup; use search_project for other languages or references.";
constexpr const char* kBadRange = "Provide a supported relative source path and a valid 1-based line range.";

nlohmann::json symbol_languages() { return nlohmann::json::array({"TypeScript", "TSX", "JavaScript", "JSX", "Rust"}); }

struct SymbolRow {
  std::string path, name, kind;
  std::uint64_t start, end;
};

// NOCASE folds ASCII letters only, so "getuser" finds "getUser" but "É" does not find "é".
Result<std::vector<SymbolRow>> read_symbol_rows(IndexState& state, const std::string& name) {
  auto stmt = TRY(
      state.connection.prepare("SELECT path,name,kind,start_line,end_line FROM symbols WHERE name=?1 COLLATE NOCASE "
                               "ORDER BY path,start_line LIMIT 12"));
  stmt.bind(1, name);
  std::vector<SymbolRow> rows;
  while (TRY(stmt.step()))
    rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2),
                    static_cast<std::uint64_t>(stmt.column_int(3)), static_cast<std::uint64_t>(stmt.column_int(4))});
  return rows;
}

// Lines are 1-based and `end` is included; an `end` past the text is clipped and a `start` past it
// gives an empty string. No newline follows the last line.
std::string line_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
  const auto lines = split_text_lines(text);
  std::string out;
  for (std::uint64_t line = start; line <= end && line <= lines.size(); ++line) {
    if (line > start) out.push_back('\n');
    out.append(lines[line - 1]);
  }
  return out;
}

// Manifests and the readme sort first so that the row limit cannot push them out. Only those at
// the root match: "web/package.json" sorts with the other paths.
Result<std::vector<nlohmann::json>> file_map_rows(IndexState& state) {
  auto stmt = TRY(state.connection.prepare(
      "SELECT path,language,imports FROM files ORDER BY CASE WHEN path IN "
      "('package.json','Cargo.toml','README.md','pyproject.toml','composer.json','go.mod') THEN 0 "
      "ELSE 1 END,path LIMIT 120"));
  std::vector<nlohmann::json> rows;
  while (TRY(stmt.step()))
    rows.push_back({{"path", stmt.column_text(0)},
                    {"language", stmt.column_text(1)},
                    {"imports", truncate_text(stmt.column_text(2), kMapImportBytes)}});
  return rows;
}

Result<nlohmann::json> symbol_results(IndexState& state, const std::string& name) {
  const auto rows = TRY(read_symbol_rows(state, name));
  nlohmann::json results = nlohmann::json::array();
  std::size_t remaining = kAnswerBudget;
  for (const SymbolRow& row : rows) {
    // The excerpt is cut from the file as it reads now, at the lines the index stored. A file that
    // cannot be read or is refused costs only its own row, while an error from verify_search_hit
    // ends the whole lookup.
    const auto source = read_indexed_source(state.root, row.path);
    if (!source.ok() || !source->has_value()) continue;
    const std::string excerpt = line_range(**source, row.start, row.end);
    auto hit =
        TRY(verify_search_hit(state, row.path, row.start, row.end, excerpt, std::min(remaining, kExcerptBudget)));
    if (!hit) continue;
    nlohmann::json entry = {
        {"name", row.name}, {"kind", row.kind}, {"source", search_hit_to_value(*hit)}, {"declarationEndLine", row.end}};
    const std::size_t size = compact_json_size(entry);
    // The extra byte subtracted below is for the comma between entries. Stopping at equality keeps
    // the unsigned budget from wrapping: with 100 left, an entry of 99 leaves 0 and one of 100
    // ends the list.
    if (size >= remaining) break;
    results.push_back(std::move(entry));
    remaining -= size + 1;
    if (remaining <= kStopThreshold) break;
  }
  return results;
}

}  // namespace

Result<nlohmann::json> get_symbol(const std::string& folder, const std::string& name) {
  if (name.empty() || name.size() > kMaxSymbolName) return fail("Enter a symbol name (maximum 200 bytes)");
  auto state = TRY(open_project_index(folder));
  // Declared after `state`, so the mutex is released before this reference to its owner goes.
  std::lock_guard lock(state->mutex);
  TRY(reconcile_index(*state, false));
  auto results = TRY(query_index(*state, [&] { return symbol_results(*state, name); }));
  return nlohmann::json{
      {"results", std::move(results)}, {"supportedLanguages", symbol_languages()}, {"note", kSymbolNote}};
}

Result<nlohmann::json> project_file_map(const std::string& folder) {
  auto state = TRY(open_project_index(folder));
  std::lock_guard lock(state->mutex);
  TRY(reconcile_index(*state, false));
  const auto rows = TRY(query_index(*state, [&] { return file_map_rows(*state); }));
  nlohmann::json files = nlohmann::json::array();
  std::size_t remaining = kAnswerBudget;
  for (const nlohmann::json& entry : rows) {
    const std::size_t size = compact_json_size(entry);
    // The first entry that does not fit ends the list, even if a later one would, so the answer is
    // an unbroken start of the sorted rows.
    if (size > remaining) break;
    files.push_back(entry);
    remaining -= size;
  }
  // Covers both the row limit and the budget: of 300 indexed files at most 120 are listed, so the
  // answer is marked truncated.
  const bool truncated = files.size() < state->status.files;
  return nlohmann::json{{"files", std::move(files)},
                        {"status", index_status_to_value(state->status)},
                        {"truncated", truncated},
                        {"symbolLanguages", symbol_languages()}};
}

Result<nlohmann::json> read_project_file(const std::string& folder, const std::string& path, std::uint64_t start_line,
                                         std::uint64_t end_line) {
  const std::string root = TRY(resolve_index_folder(folder));
  if (path.size() > kMaxRelativePath || !is_indexable_file(path) || start_line == 0 || start_line > end_line)
    return fail(kBadRange);
  const auto source = TRY(read_indexed_source(root, path));
  if (!source) return fail("File is binary, too large or minified and cannot be read by this tool");
  const auto lines = split_text_lines(*source);
  const std::uint64_t total = lines.size();
  if (start_line > std::max<std::uint64_t>(total, 1)) return fail("File contains " + std::to_string(total) + " lines");
  // Held at the largest value, since a start near it would wrap to a small window end.
  const std::uint64_t window_end = start_line > std::numeric_limits<std::uint64_t>::max() - (kMaxReadLines - 1)
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : start_line + kMaxReadLines - 1;
  const std::uint64_t last = std::min({window_end, end_line, total});
  const std::string joined = line_range(*source, start_line, last);
  const std::string text = truncate_text(joined, kMaxReadBytes);
  const std::uint64_t shown = split_text_lines(text).size();
  const bool truncated = text.size() < joined.size() || window_end < std::min(end_line, total);
  // endLine is counted from the text left after the byte limit, not from the request: start 10
  // with 5 lines shown gives 14. The hash is of the whole file, so it is the same for any range.
  return nlohmann::json{{"path", path},
                        {"startLine", start_line},
                        {"endLine", start_line + std::max<std::uint64_t>(shown, 1) - 1},
                        {"totalLines", total},
                        {"contentHash", sha256_hex(*source)},
                        {"truncated", truncated},
                        {"text", text}};
}

Result<nlohmann::json> project_read_source(const std::string& project_path, const std::string& path,
                                           std::uint64_t start_line) {
  // Added to the start this gives 120 lines, both ends included, which stays below kMaxReadLines.
  // A start of 0 is passed on and refused by read_project_file.
  constexpr std::uint64_t kWindow = 119;
  const std::uint64_t end_line = start_line > std::numeric_limits<std::uint64_t>::max() - kWindow
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : start_line + kWindow;
  return read_project_file(project_path, path, start_line, end_line);
}

// A finished pass sets updatedAt, so 0 is taken to mean that no counts exist yet and a pass runs
// first. Otherwise the stored status is returned without looking for newer changes.
Result<nlohmann::ordered_json> project_index_status(const std::string& project_path, bool rebuild) {
  auto state = TRY(open_project_index(project_path));
  std::lock_guard lock(state->mutex);
  if (rebuild) {
    // From an empty file, so that a rebuild also mends damage that no statement has met yet.
    TRY(rebuild_index(*state));
  } else if (state->status.updatedAt == 0) {
    TRY(reconcile_index(*state, false));
  }
  return index_status_to_record(state->status);
}

}  // namespace movane::project_index
