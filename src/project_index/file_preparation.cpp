/*
 * Turns one source file into the material for its index rows: read, hash and compare, then parse,
 * chunk and tokenize. A refused or unchanged file returns before the parsing. Chunks come before
 * tokens, because the tokens are recorded from the finished chunk texts. The preparer's buffer,
 * parser and recorder are reused from call to call, so a preparer can serve only one call at a
 * time.
 */
#include "project_index/file_preparation.h"

#include <algorithm>
#include <cstdint>

#include "project_index/file_rules.h"
#include "project_index/query_support.h"
#include "project_index/safe_read.h"
#include "project_index/search_terms.h"
#include "project_index/sha256.h"

namespace movane::project_index {
namespace {

constexpr std::size_t kChunkLines = 50;
constexpr std::size_t kChunkBytes = 3800;

std::string language_of(std::string_view path) {
  const auto extension = file_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return "text";
  return std::string(*extension);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A declaration belongs to a chunk when their inclusive line ranges share a line, so one that
// spans two chunks is named in both. The terms are built before the chunk is moved into the
// result, since they read its text.
PreparedChunk prepare_chunk(const std::string& path, TextChunk chunk, const std::vector<Declaration>& declarations) {
  std::vector<std::string> names;
  for (const Declaration& d : declarations)
    if (d.start_line <= chunk.end_line && d.end_line >= chunk.start_line) names.push_back(d.name);
  std::string symbols = join(names, " ");
  std::string terms = search_terms_text(path + " " + symbols + " " + chunk.text);
  return {std::move(chunk), std::move(symbols), std::move(terms)};
}

std::unique_ptr<const SearchRowTokens> record_search_tokens(const std::string& path,
                                                            const std::vector<PreparedChunk>& chunks,
                                                            TokenRecorder& recorder) {
  auto tokens = std::make_unique<SearchRowTokens>();
  tokens->path_tokens = recorder.record(path);
  tokens->chunks.reserve(chunks.size());
  for (const PreparedChunk& c : chunks)
    tokens->chunks.push_back({recorder.record(c.symbols), recorder.record(c.terms), recorder.record(c.chunk.text)});
  return tokens;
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
    // The first line is taken whatever its size, so an overlong line still advances the loop. The
    // strict "<" leaves room for the line feed: at cost 3700 a line of 99 bytes fits and brings it
    // to 3800, one of 100 does not.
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
    // Without this stop the overlap would yield further chunks made only of lines already covered.
    if (end == n) break;
    start = end - std::min<std::size_t>((end - start) / 5, 5);
  }
  return chunks;
}

Result<PreparedFile> prepare_file(const std::filesystem::path& root, const std::string& relative,
                                  const std::string_view* stored_hash, FilePreparer& preparer, bool record_tokens) {
  PreparedFile out;
  // A false result returns the default outcome, refused, with no hash set.
  if (!TRY(read_indexed_source_into(root, relative, preparer.buffer))) return out;
  const std::string_view text = preparer.buffer;
  out.hash = sha256_hex(text);
  if (stored_hash && *stored_hash == out.hash) {
    out.outcome = PreparedFile::Outcome::same_text;
    return out;
  }
  out.outcome = PreparedFile::Outcome::rewrite;
  ExtractedSymbols symbols = preparer.parser.extract(relative, text);
  out.language = language_of(relative);
  out.imports = join(symbols.imports, "\n");
  // Each chunk looks up its overlapping declarations, so these are moved into the result only
  // after the loop.
  for (TextChunk& chunk : chunk_text(text))
    out.chunks.push_back(prepare_chunk(relative, std::move(chunk), symbols.declarations));
  out.declarations = std::move(symbols.declarations);
  if (record_tokens) out.tokens = record_search_tokens(relative, out.chunks, preparer.tokens);
  return out;
}

}  // namespace movane::project_index
