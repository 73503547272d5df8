#include "project_index/indexing_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_set>

#include "project_index/file_rules.h"
#include "project_index/query_support.h"
#include "project_index/search_terms.h"
#include "project_index/sha256.h"
#include "project_index/symbols.h"
#include "project_index/walker.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkLines = 50;
constexpr std::size_t kChunkBytes = 3800;

struct WalkedFile {
  std::string path;
  std::string fingerprint;
  fs::path full_path;
};

struct StoredFile {
  std::string fingerprint;
  std::string hash;
};

std::string language_of(std::string_view path) {
  const auto extension = file_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return "text";
  return std::string(*extension);
}

std::uint64_t unix_time_secs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Equal to the file's path, or a directory containing it.
bool covered_by(const std::set<fs::path>& changed, const fs::path& full) {
  for (const fs::path& entry : changed) {
    auto a = entry.begin(), b = full.begin();
    for (; a != entry.end() && b != full.end() && *a == *b; ++a, ++b) {
    }
    if (a == entry.end() || (a->empty() && std::next(a) == entry.end())) return true;
  }
  return false;
}

Result<std::vector<WalkedFile>> walk_admitted(const fs::path& root, std::uint64_t& skipped) {
  std::vector<WalkedFile> files;
  std::optional<Error> own;  // the pass's own failures, told apart from the walker's
  auto stop = [&](std::string text) {
    own = Error{std::move(text)};
    return fail("");
  };
  Status walked = walk_project_tree(root, [&](const WalkedEntry& entry) -> Status {
    if (!is_indexable_file(entry.relative) || is_excluded_index_path(entry.relative)) return {};
    struct stat st {};
    if (::stat(entry.full_path.c_str(), &st) != 0) return stop(std::strerror(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxIndexedFileBytes) {
      ++skipped;
      return {};
    }
    if (files.size() >= kMaxIndexedFiles)
      return stop("Project exceeds the " + std::to_string(kMaxIndexedFiles) +
                  " source-file limit. Exclude generated directories with .movaneignore.");
    auto fingerprint = file_fingerprint(entry.full_path);
    if (!fingerprint) return stop(fingerprint.error());
    files.push_back({entry.relative, std::move(*fingerprint), entry.full_path});
    return {};
  });
  if (own) return std::move(*own);
  if (!walked.ok()) return fail("Cannot scan project index: " + walked.error());
  return files;
}

Result<std::map<std::string, StoredFile>> load_indexed_files(Database& db) {
  auto stmt = TRY(db.prepare("SELECT path,fingerprint,hash FROM files"));
  std::map<std::string, StoredFile> stored;
  while (TRY(stmt.step())) stored[stmt.column_text(0)] = {stmt.column_text(1), stmt.column_text(2)};
  return stored;
}

Status delete_indexed_file(Database& db, std::string_view path) {
  static constexpr const char* kStatements[] = {
      "DELETE FROM search WHERE rowid IN (SELECT id FROM chunks WHERE path=?1)",
      "DELETE FROM chunks WHERE path=?1", "DELETE FROM symbols WHERE path=?1",
      "DELETE FROM files WHERE path=?1"};
  for (const char* sql : kStatements) {
    Statement* stmt = TRY(db.cached(sql));
    TRY_STATUS(stmt->bind(1, path).run());
  }
  return {};
}

Result<std::uint64_t> count_rows(Database& db, const char* sql) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.step());
  return static_cast<std::uint64_t>(stmt.column_int(0));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

Status write_chunks(Database& db, const std::string& path, std::string_view text,
                    const std::vector<Declaration>& declarations) {
  Statement& chunk_stmt =
      *TRY(db.cached("INSERT INTO chunks(path,start_line,end_line,text) VALUES(?1,?2,?3,?4)"));
  Statement& search_stmt = *TRY(db.cached(
      "INSERT INTO search(rowid,path,symbols,terms,content) VALUES(?1,?2,?3,?4,?5)"));
  for (const TextChunk& chunk : chunk_text(text)) {
    TRY_STATUS(chunk_stmt.bind(1, path)
                   .bind(2, static_cast<std::int64_t>(chunk.start_line))
                   .bind(3, static_cast<std::int64_t>(chunk.end_line))
                   .bind(4, chunk.text)
                   .run());
    const std::int64_t id = db.last_insert_rowid();
    std::vector<std::string> names;
    for (const Declaration& d : declarations)
      if (d.start_line <= chunk.end_line && d.end_line >= chunk.start_line) names.push_back(d.name);
    const std::string symbols = join(names, " ");
    const std::string terms =
        join(tokenize_search_terms(path + " " + symbols + " " + chunk.text, SIZE_MAX), " ");
    TRY_STATUS(search_stmt.bind(1, id).bind(2, path).bind(3, symbols).bind(4, terms)
                   .bind(5, chunk.text).run());
  }
  return {};
}

Status reindex_file(Database& db, const WalkedFile& file, const std::string& text,
                    const std::string& hash) {
  TRY_STATUS(delete_indexed_file(db, file.path));
  const ExtractedSymbols symbols = extract_symbols(file.path, text);
  Statement& insert_file = *TRY(db.cached("INSERT INTO files VALUES(?1,?2,?3,?4,?5)"));
  TRY_STATUS(insert_file.bind(1, file.path).bind(2, file.fingerprint).bind(3, hash)
                 .bind(4, language_of(file.path)).bind(5, join(symbols.imports, "\n")).run());
  Statement& insert_symbol = *TRY(db.cached("INSERT INTO symbols VALUES(?1,?2,?3,?4,?5)"));
  for (const Declaration& d : symbols.declarations)
    TRY_STATUS(insert_symbol.bind(1, file.path).bind(2, d.name).bind(3, d.kind)
                   .bind(4, static_cast<std::int64_t>(d.start_line))
                   .bind(5, static_cast<std::int64_t>(d.end_line)).run());
  return write_chunks(db, file.path, text, symbols.declarations);
}

}  // namespace

std::vector<TextChunk> chunk_text(std::string_view text) {
  const std::vector<std::string_view> lines = split_text_lines(text);
  std::vector<TextChunk> chunks;
  const std::size_t n = lines.size();
  std::size_t start = 0;
  while (start < n) {
    std::size_t end = start + 1;
    std::size_t cost = lines[start].size() + 1;
    while (end - start < kChunkLines && end < n && cost + lines[end].size() < kChunkBytes) {
      cost += lines[end].size() + 1;
      ++end;
    }
    std::string body;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) body.push_back('\n');
      body.append(lines[i]);
    }
    chunks.push_back({start + 1, end, std::move(body)});
    if (end == n) break;
    start = end - std::min<std::size_t>((end - start) / 5, 5);
  }
  return chunks;
}

Result<std::string> file_fingerprint(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const std::uint64_t time = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  return std::to_string(static_cast<std::uint64_t>(st.st_size)) + ":" + std::to_string(time);
}

Status index_project_files(IndexState& state, bool full, const std::set<fs::path>& changed) {
  struct stat st {};
  if (::stat(state.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("The indexed project folder is unavailable");
  std::uint64_t skipped = 0, changed_count = 0;
  const std::vector<WalkedFile> files = TRY(walk_admitted(state.root, skipped));

  Database& db = state.connection;
  auto transaction = TRY(Transaction::begin(db));
  const auto stored = TRY(load_indexed_files(db));
  auto update_fingerprint = TRY(db.prepare("UPDATE files SET fingerprint=?2 WHERE path=?1"));
  std::unordered_set<std::string> seen;
  for (const WalkedFile& file : files) {
    seen.insert(file.path);
    const auto known = stored.find(file.path);
    if (!full && !covered_by(changed, file.full_path) && known != stored.end() &&
        known->second.fingerprint == file.fingerprint)
      continue;
    const auto text = TRY(read_indexed_source(state.root, file.path));
    if (!text) {
      TRY_STATUS(delete_indexed_file(db, file.path));
      ++skipped;
      continue;
    }
    const std::string hash = sha256_hex(*text);
    if (known != stored.end() && known->second.hash == hash) {
      TRY_STATUS(update_fingerprint.bind(1, file.path).bind(2, file.fingerprint).run());
      continue;
    }
    TRY_STATUS(reindex_file(db, file, *text, hash));
    ++changed_count;
  }
  for (const auto& [path, _] : stored) {
    if (seen.count(path)) continue;
    TRY_STATUS(delete_indexed_file(db, path));
    ++changed_count;
  }
  TRY_STATUS(transaction.commit());

  state.status.files = TRY(count_rows(db, "SELECT count(*) FROM files"));
  state.status.chunks = TRY(count_rows(db, "SELECT count(*) FROM chunks"));
  state.status.symbols = TRY(count_rows(db, "SELECT count(*) FROM symbols"));
  state.status.updatedAt = unix_time_secs();
  state.status.changedFiles = changed_count;
  state.status.skippedFiles = skipped;
  return {};
}

}  // namespace movane::project_index
