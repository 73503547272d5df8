#pragma once
// The part of a pass that needs no database: reading one file, hashing it, and building its
// symbols, chunks and search terms. Safe on many threads at once, each with its own parser.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project_index/search_tokens.h"
#include "project_index/symbols.h"

namespace movane::project_index {

struct TextChunk {
  std::uint64_t start_line;  // 1-based, inclusive
  std::uint64_t end_line;
  std::string text;
};

// At most 50 lines and 3800 bytes (one line feed counted per line), overlapping by a fifth.
std::vector<TextChunk> chunk_text(std::string_view text);

struct PreparedChunk {
  TextChunk chunk;
  std::string symbols;  // names of the declarations overlapping it, space-separated
  std::string terms;    // its search terms, space-separated
};

// unicode61's tokens of a file's search rows, made where the file was prepared.
struct SearchRowTokens {
  struct Chunk {
    RecordedTokens symbols, terms, content;
  };
  RecordedTokens path_tokens;  // of the file's path
  std::vector<Chunk> chunks;   // one per prepared chunk, in order
};

struct PreparedFile {
  enum class Outcome {
    refused,    // not indexable text: its rows go
    same_text,  // the stored hash still matches: only the fingerprint changes
    rewrite,    // every row of the file is written anew from the members below
  };
  Outcome outcome = Outcome::refused;
  std::string hash;
  std::string language;
  std::string imports;
  std::vector<Declaration> declarations;
  std::vector<PreparedChunk> chunks;
  // The tokens of `chunks`' texts, which stay unchanged once they are made; null when not made.
  std::unique_ptr<const SearchRowTokens> tokens;
};

// What one thread keeps from file to file.
struct FilePreparer {
  SymbolParser parser;
  std::string buffer;  // the text being read
  TokenRecorder tokens;
};

// Reads the file at `relative` below `root` and prepares its rows. `stored_hash` is the hash of
// the rows the index holds for it, or null when it has none. With `record_tokens` the search
// rows' texts are tokenized here too, for the writer to replay. An error is the read's sentence.
Result<PreparedFile> prepare_file(const std::filesystem::path& root, const std::string& relative,
                                  const std::string_view* stored_hash, FilePreparer& preparer,
                                  bool record_tokens = false);

}  // namespace movane::project_index
