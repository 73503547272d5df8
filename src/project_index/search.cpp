/*
 * Answers a text query from the project's index with excerpts that still match the files on disk.
 * The query's terms become a full-text expression, the ranked chunks are read, and each candidate
 * is checked against its file's current hash before it joins the answer. A file that fails the
 * check sets a shared flag, on which search_project() reconciles the index and searches once more.
 * The state's mutex is held throughout, so the steps see one index state.
 */
#include "project_index/search.h"

#include <algorithm>

#include "project_index/file_rules.h"
#include "project_index/index_watch.h"
#include "project_index/query_support.h"
#include "project_index/safe_read.h"
#include "project_index/search_terms.h"
#include "project_index/sha256.h"

namespace movane::project_index {
namespace {

constexpr std::size_t kMaxQueryBytes = 4000;
constexpr std::size_t kMaxQueryTerms = 24;
// Candidates read per wanted hit, as overlapping and outdated rows are dropped later: a limit of
// 10 reads up to 40 rows.
constexpr std::size_t kRowFactor = 4;
constexpr const char* kSearchNote =
    "Lexical source search. No matches do not prove code is absent. Use identifiers, paths or "
    "alternative terms; read targeted files if needed.";

struct Row {
  std::string path;
  std::uint64_t start, end;
  std::string text;
};

std::uint64_t count_lines(std::string_view text) { return split_text_lines(text).size(); }

void request_full_pass(IndexState& state) {
  std::lock_guard lock(state.pending->mutex);
  state.pending->needs_full = true;
}

// The terms foo and bar give "foo"* OR "bar"*, so a chunk matches when it holds a word starting
// with either.
std::string match_text(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& term : terms) {
    if (!out.empty()) out += " OR ";
    out += "\"" + term + "\"*";
  }
  return out;
}

Result<std::vector<Row>> matching_rows(IndexState& state, const std::string& match, std::size_t limit) {
  // bm25() gives better matches smaller values, so ascending order puts the best first; path and
  // start line settle ties, which keeps the order repeatable.
  auto stmt =
      TRY(state.connection.prepare("SELECT c.path,c.start_line,c.end_line,c.text FROM search JOIN chunks c ON "
                                   "c.id=search.rowid WHERE search MATCH ?1 ORDER BY "
                                   "bm25(search,8.0,12.0,1.0,1.0),c.path,c.start_line LIMIT ?2"));
  stmt.bind(1, match).bind(2, static_cast<std::int64_t>(std::min<std::size_t>(kRowFactor * limit, INT64_MAX)));
  std::vector<Row> rows;
  while (TRY(stmt.step()))
    rows.push_back({stmt.column_text(0), static_cast<std::uint64_t>(stmt.column_int(1)),
                    static_cast<std::uint64_t>(stmt.column_int(2)), stmt.column_text(3)});
  return rows;
}

}  // namespace

nlohmann::json search_hit_to_value(const SearchHit& hit) {
  return {{"path", hit.path}, {"startLine", hit.startLine}, {"endLine", hit.endLine}, {"contentHash", hit.contentHash},
          {"text", hit.text}, {"truncated", hit.truncated}};
}

// Returns nullopt when the file can't be read, is refused or has changed since it was indexed, and
// asks for a full pass; a path with no row in files is an error instead. The stored excerpt can
// stand for the file's text because the hashes agree.
Result<std::optional<SearchHit>> verify_search_hit(IndexState& state, const std::string& path, std::uint64_t start_line,
                                                   std::uint64_t end_line, const std::string& excerpt,
                                                   std::size_t budget) {
  auto stmt = TRY(state.connection.prepare("SELECT hash FROM files WHERE path=?1"));
  stmt.bind(1, path);
  if (!TRY(stmt.step())) return index_db_error("Query returned no rows");
  const std::string stored_hash = stmt.column_text(0);
  const auto source = read_indexed_source(state.root, path);
  if (!source.ok() || !source->has_value() || sha256_hex(**source) != stored_hash) {
    request_full_pass(state);
    return std::optional<SearchHit>{};
  }
  SearchHit hit;
  hit.path = path;
  hit.startLine = start_line;
  hit.text = truncate_text(excerpt, budget);
  hit.truncated = hit.text.size() < excerpt.size();
  hit.endLine = std::min(end_line, start_line + std::max<std::uint64_t>(count_lines(hit.text), 1) - 1);
  hit.contentHash = stored_hash;
  return std::optional<SearchHit>{std::move(hit)};
}

Result<std::vector<SearchHit>> search_index(IndexState& state, const std::string& query, std::size_t limit) {
  std::vector<SearchHit> hits;
  const auto terms = tokenize_search_terms(query, kMaxQueryTerms);
  if (terms.empty() || limit == 0) return hits;
  const std::vector<Row> rows = TRY(matching_rows(state, match_text(terms), limit));
  std::size_t remaining = kAnswerBudget;
  for (const Row& row : rows) {
    // Both ranges include their end lines. A hit's end is the one left after shortening, so a
    // later chunk covering the part cut off can still be taken.
    const bool overlaps = std::any_of(hits.begin(), hits.end(), [&](const SearchHit& hit) {
      return hit.path == row.path && row.start <= hit.endLine && row.end >= hit.startLine;
    });
    if (overlaps) continue;
    auto hit =
        TRY(verify_search_hit(state, row.path, row.start, row.end, row.text, std::min(remaining, kExcerptBudget)));
    if (!hit) continue;
    // The excerpt budget limits the raw text only; escaping and the other fields add to it, so the
    // finished object is measured again.
    const std::size_t size = compact_json_size(search_hit_to_value(*hit));
    if (size >= remaining) break;
    hits.push_back(std::move(*hit));
    // The extra byte is the comma between array elements: a first hit of 3000 bytes leaves 24000 -
    // 3001 = 20999.
    remaining -= size + 1;
    if (hits.size() >= limit || remaining <= kStopThreshold) break;
  }
  return hits;
}

Result<nlohmann::json> search_project(const std::string& folder, const std::string& query, std::size_t limit) {
  if (query.size() > kMaxQueryBytes) return fail("Search query exceeds 4000 bytes");
  auto state = TRY(open_project_index(folder));
  std::lock_guard lock(state->mutex);
  TRY(reconcile_index(*state, false));
  auto search = [&] { return search_index(*state, query, limit); };
  auto hits = TRY(query_index(*state, search));
  // The inner block releases this lock before the second search, where request_full_pass() may
  // take it again.
  bool again;
  {
    std::lock_guard pending(state->pending->mutex);
    again = state->pending->needs_full;
  }
  if (again) {
    TRY(reconcile_index(*state, false));
    // The second result replaces the first. There is no third round, so a file changing again
    // meanwhile only loses its hits and leaves the flag set.
    hits = TRY(query_index(*state, search));
  }
  nlohmann::json results = nlohmann::json::array();
  for (const SearchHit& hit : hits) results.push_back(search_hit_to_value(hit));
  return nlohmann::json{
      {"results", std::move(results)}, {"status", index_status_to_value(state->status)}, {"note", kSearchNote}};
}

}  // namespace movane::project_index
