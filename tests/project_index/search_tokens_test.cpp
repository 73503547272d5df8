/*
 * Checks that tokens recorded from a text and replayed into an fts5 table leave the same index,
 * byte for byte, as SQLite's own unicode61 tokenizer. A recorder turns text into tokens, a replay
 * object names the text they belong to for as long as it lives, and an insert made meanwhile picks
 * them up. Equal results alone would not show that a replay took place, so some tokens carry an
 * extra word that can only reach the index by being replayed.
 */
#include "project_index/search_tokens.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "project_index/sqlite_db.h"
#include "test_support.h"

namespace pi = movane::project_index;

namespace {

struct Token {
  std::string text;
  int start, end, flags;
  bool operator==(const Token&) const = default;
};

// gtest prints tokens with this when a comparison fails; it finds it because it is in the
// namespace of `Token`.
std::ostream& operator<<(std::ostream& out, const Token& t) {
  return out << '"' << t.text << "\" " << t.start << '-' << t.end << " flags " << t.flags;
}

// Has the form of fts5's token callback. The token has no terminating zero, so its size is needed,
// and a result other than SQLITE_OK would stop the tokenizing.
int collect(void* context, int flags, const char* token, int size, int start, int end) {
  static_cast<std::vector<Token>*>(context)->push_back({std::string(token, size), start, end, flags});
  return SQLITE_OK;
}

// What SQLite's own unicode61 gives on a connection without the override.
std::vector<Token> builtin_tokens(std::string_view text) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr), SQLITE_OK);
  // fts5 hands out its API through a typed pointer: the step below writes it to `api`, and only if
  // this type name matches.
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  std::vector<Token> out;
  void* data = nullptr;
  fts5_tokenizer methods{};
  Fts5Tokenizer* tokenizer = nullptr;
  EXPECT_TRUE(api && api->xFindTokenizer(api, "unicode61", &data, &methods) == SQLITE_OK);
  if (api && methods.xCreate(data, nullptr, 0, &tokenizer) == SQLITE_OK) {
    EXPECT_EQ(
        methods.xTokenize(tokenizer, &out, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()), collect),
        SQLITE_OK);
    methods.xDelete(tokenizer);
  }
  sqlite3_close(db);
  return out;
}

std::vector<Token> tokens_of(const pi::RecordedTokens& recorded) {
  std::vector<Token> out;
  EXPECT_EQ(recorded.replay(&out, collect), SQLITE_OK);
  return out;
}

// A connection with the index's search table, and the replaying tokenizer when asked.
pi::Database search_db(bool replaying, const char* tokenize = "unicode61") {
  auto db = pi::Database::open(":memory:");
  EXPECT_TRUE(db.ok());
  // The override goes in before the table is made, so that fts5 finds the replaying tokenizer when
  // it looks up the name for that table.
  if (replaying) {
    EXPECT_TRUE(pi::replay_recorded_tokens(*db).ok());
  }
  const std::string schema = std::string(
                                 "CREATE VIRTUAL TABLE search USING fts5(path, symbols, terms, content, "
                                 "tokenize='") +
                             tokenize + "'); CREATE VIRTUAL TABLE terms USING fts5vocab(search, instance);";
  EXPECT_TRUE(db->exec(schema.c_str()).ok());
  return std::move(*db);
}

void insert(pi::Database& db, std::string_view text) {
  // One parameter fills all four columns, so a word is indexed four times but in one row, and a
  // count of matching rows gives 1.
  auto stmt = db.prepare("INSERT INTO search VALUES(?1,?1,?1,?1)");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->bind_view(1, text).run().ok());
}

// Every term instance and every row of the table's own storage.
std::string full_text_index(pi::Database& db) {
  std::string out;
  // Hex keeps terms and blocks that are not valid text comparable, and sorting makes equal indexes
  // give equal strings.
  for (const char* sql : {"SELECT hex(term), doc, col, offset FROM terms ORDER BY 1, 2, 3, 4",
                          "SELECT id, hex(block) FROM search_data ORDER BY id",
                          "SELECT segid, hex(term), pgno FROM search_idx ORDER BY 1, 2",
                          "SELECT id, hex(sz) FROM search_docsize ORDER BY id"})
    out += movane::test::query_rows(db, sql);
  return out;
}

// The index of `text` (in all four columns) built with `tokens` replayed.
std::string replayed_index(std::string_view text, const pi::RecordedTokens& tokens) {
  pi::Database db = search_db(true);
  {
    const pi::TokenReplay replay({{text, &tokens}});
    insert(db, text);
  }
  return full_text_index(db);
}

std::string builtin_index(std::string_view text) {
  pi::Database db = search_db(false);
  insert(db, text);
  return full_text_index(db);
}

// Tokens for `text` with one more that its own never give.
pi::RecordedTokens marked(pi::TokenRecorder& recorder, const std::string& text) {
  pi::RecordedTokens tokens = recorder.record(text + " zzreplayed");
  // The extra token lies past the end of `text`, so the size is set back to that of `text`;
  // otherwise it would not fit the text the tokens are replayed for.
  tokens.text_size = text.size();
  return tokens;
}

long long count(pi::Database& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  // A failure gives -1, which no expected count equals.
  if (!stmt.ok()) return -1;
  auto row = stmt->step();
  return row.ok() && *row ? stmt->column_int(0) : -1;
}

TEST(SearchTokens, RecordedAndReplayedTokensAreTheBuiltinOnes) {
  const std::string long_ascii(100000, 'Q');
  std::string long_accented;
  // Each letter takes two bytes and folds to a one-byte `e`, so a term of 5000 bytes covers source
  // bytes 0 to 10000 and the two lengths must be kept apart.
  for (int i = 0; i < 5000; ++i) long_accented += "\xc3\x89";  // É
  const std::string cases[] = {
      "",
      " ,.;\n\t()[]{}",
      "parse_config parseConfig HTTPServer x",
      "MixedCase UPPER lower",
      "x86_64 v1.2.3 0xFF 42 __init__",
      "Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9"
      "e \xc3\x85NGSTR\xc3\x96M na\xc3\xafve Stra\xc3\x9f"
      "e \xc4\xb0stanbul",
      "e\xcc\x81t\xc3\xa9 \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac \xd0\xa0\xd1\x83\xd1\x81 "
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
      "\xf0\x9f\x91\x8d ok \xf0\x9f\x8e\x89x y\xf0\x9f\x98\x80z \xee\x80\x80private",
      "\xff\xfe abc \xc3\x28 caf\xc3",
      "\xc0\xaf over \x80x lone \xed\xa0\x80 surrogate \xf4\x90\x80\x80 beyond",
      long_ascii,
      long_accented + " tail",
      "src/project_index/search_tokens.cpp",
      "ok " + std::string(200000, ' ') + "spaced",
  };
  pi::TokenRecorder recorder;
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    const pi::RecordedTokens recorded = recorder.record(text);
    const std::string expected = builtin_index(text);
    EXPECT_EQ(replayed_index(text, recorded), expected);
    // Without recorded tokens the insert would fall back on the usual tokenizer, and the
    // comparison above would hold without proving anything.
    ASSERT_TRUE(recorded.recorded);
    EXPECT_EQ(tokens_of(recorded), builtin_tokens(text));
    // The replayed tokens are what the index got.
    EXPECT_NE(replayed_index(text, marked(recorder, text)), expected);
  }
}

TEST(SearchTokens, ReplaysOnlyDocumentsOfExactlyTheNamedText) {
  pi::TokenRecorder recorder;
  const std::string named = "alpha beta";
  const pi::RecordedTokens tokens = marked(recorder, named);
  const char* const marker = "SELECT count(*) FROM search WHERE search MATCH 'zzreplayed'";
  struct Case {
    const char* what;
    std::string inserted;
    const char* tokenize;
    long long replayed;
  };
  // `alpha betb` is 10 bytes long like the named text and differs only in the last, so comparing
  // sizes or beginnings is not enough. The last case has the right text, but its tokenizer has
  // other options than the recorded tokens were made with.
  const Case cases[] = {
      {"the named text", named, "unicode61", 1},
      {"another text", "gamma delta", "unicode61", 0},
      {"as long, other bytes", "alpha betb", "unicode61", 0},
      {"a prefix of it", "alpha", "unicode61", 0},
      {"a tokenizer with arguments", named, "unicode61 remove_diacritics 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pi::Database db = search_db(true, c.tokenize);
    {
      const pi::TokenReplay replay({{named, &tokens}});
      insert(db, c.inserted);
    }
    EXPECT_EQ(count(db, marker), c.replayed);
  }

  // Once the replay is gone, the same text is tokenized as usual; queries and auxiliary
  // functions given exactly the named text tokenize as always too.
  pi::Database db = search_db(true);
  { const pi::TokenReplay replay({{named, &tokens}}); }
  insert(db, named);
  EXPECT_EQ(count(db, marker), 0);
  {
    const pi::TokenReplay replay({{named, &tokens}});
    // A replay here would add `zzreplayed` to the phrase, and the row, which lacks that word,
    // would no longer match.
    EXPECT_EQ(count(db, "SELECT count(*) FROM search WHERE search MATCH '\"alpha beta\"'"), 1);
    EXPECT_EQ(
        movane::test::query_rows(db, "SELECT highlight(search, 3, '[', ']') FROM search WHERE search MATCH 'beta'"),
        "SELECT highlight(search, 3, '[', ']') FROM search WHERE search MATCH 'beta'\nalpha [beta]\x1f\n");
  }
  // Unrecorded tokens are never replayed.
  pi::RecordedTokens unrecorded = tokens;
  unrecorded.recorded = false;
  {
    const pi::TokenReplay replay({{named, &unrecorded}});
    insert(db, named);
  }
  EXPECT_EQ(count(db, marker), 0);
  // fts5 tokenizes the stored rows again and compares them with the index, so an extra token left
  // by any insert into this table would make the check fail.
  EXPECT_TRUE(db.exec("INSERT INTO search(search,rank) VALUES('integrity-check',1)").ok());
}

}  // namespace
