#pragma once
// FTS5's unicode61 tokens of a search row's texts, made on the preparing threads and replayed by
// the writer's connection, so that the one writer does not tokenize the first build's rows
// itself. What the search table holds stays exactly what the builtin tokenizer gives.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct Fts5Tokenizer;
struct fts5_tokenizer;

namespace movane::project_index {

class Database;

// The tokens of one text, as unicode61 hands them to FTS5. Kept small, as they wait with the
// prepared file and the writer reads them all: one stream of, per token, its distance from the
// previous token's end, its length in the text and its folded text (varint-prefixed).
struct RecordedTokens {
  bool recorded = false;  // false: the writer's connection tokenizes the text itself
  std::size_t text_size = 0;
  std::string stream;

  // Hands each token to `token` as the builtin tokenizer would; its result as xTokenize's.
  int replay(void* context, int (*token)(void*, int, const char*, int, int, int)) const;
};

// One thread's instance of the builtin unicode61 tokenizer.
class TokenRecorder {
 public:
  TokenRecorder();
  TokenRecorder(const TokenRecorder&) = delete;
  ~TokenRecorder();
  // The tokens of `text`; left unrecorded when the tokenizer is not to be had or fails.
  RecordedTokens record(std::string_view text);

 private:
  const fts5_tokenizer* methods_ = nullptr;
  Fts5Tokenizer* instance_ = nullptr;
};

// Registers, on this connection, a "unicode61" that replays the tokens a `TokenReplay` on the
// calling thread names for exactly the text FTS5 asks to tokenize as a document; every other
// call goes to the builtin one. Before the schema, so the search table finds it.
Status replay_recorded_tokens(Database& db);

// Names the texts of the row about to be inserted, with their tokens, for the calling thread's
// statements until it goes. A text FTS5 hands over is replayed only when its bytes equal one of
// them; anything else is tokenized as usual.
class TokenReplay {
 public:
  struct Text {
    std::string_view text;
    const RecordedTokens* tokens;
  };
  explicit TokenReplay(std::initializer_list<Text> texts);
  TokenReplay(const TokenReplay&) = delete;
  ~TokenReplay();
};

}  // namespace movane::project_index
