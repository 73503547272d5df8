/*
 * Splits tokenizing from inserting: TokenRecorder runs the builtin unicode61 over a text and packs
 * what it emits into a RecordedTokens stream, and a replacement "unicode61" later feeds that
 * stream to FTS5 instead of running the builtin again. The two halves meet in a thread-local list,
 * which TokenReplay fills before an insert and empties afterwards, so the insert must run on the
 * thread that holds the TokenReplay. Where a record is absent or does not match the text byte for
 * byte, the builtin tokenizer does the work.
 */
#include "project_index/search_tokens.h"

#include <sqlite3.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "project_index/sqlite_db.h"

namespace movane::project_index {
namespace {

// FTS5 gives out its API through SQL: stepping the statement makes fts5() write the API's address
// into `api` through the bound pointer. The type string must match exactly, or the pointer is
// ignored. Null when the prepare fails, as it does in an SQLite without FTS5.
fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

struct BuiltinTokenizer {
  fts5_tokenizer methods{};
  void* data = nullptr;
  bool found = false;
};

// The builtin unicode61 as a connection of its own registers it, for the preparing threads: an
// in-memory connection that no override is registered on, kept open for the process (the
// tokenizer's data lives in it, and pool threads may tokenize until the process ends).
const BuiltinTokenizer& builtin_tokenizer() {
  static const BuiltinTokenizer builtin = [] {
    BuiltinTokenizer found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a connection even when opening fails, so it has to be closed
      // here too; closing null does nothing.
      sqlite3_close(db);
      return found;
    }
    fts5_api* api = fts5_api_of(db);
    found.found = api && api->xFindTokenizer(api, "unicode61", &found.data, &found.methods) == SQLITE_OK;
    return found;
  }();
  return builtin;
}

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02, and
// a value under 128 takes one byte.
void append_varint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Undoes append_varint and leaves `at` just past the number: 0xAC 0x02 gives 0x2C + (2 << 7) =
// 300.
std::uint32_t read_varint(const unsigned char*& at) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *at++;
    value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
}

struct Recording {
  RecordedTokens& out;
  int last_end = 0;
  bool refused = false;
};

// Tokens come in text order without flags from unicode61; anything else is left to the builtin.
int keep_token(void* context, int flags, const char* token, int size, int start, int end) {
  auto& recording = *static_cast<Recording*>(context);
  // Gaps are stored unsigned, so a token that starts before the previous end cannot be written.
  // `refused` is set as well because the tokenizer may report a callback's SQLITE_DONE as success.
  if (flags != 0 || size < 0 || start < recording.last_end || end < start) {
    recording.refused = true;
    return SQLITE_DONE;
  }
  // No exception may unwind through SQLite's C code, so running out of memory becomes a result
  // code.
  try {
    std::string& stream = recording.out.stream;
    // "Foo bar" is stored as 0, 3, 3, "foo", then 1, 3, 3, "bar". The token's own size is kept
    // apart from its length in the text because folding can change the number of bytes.
    append_varint(stream, static_cast<std::uint32_t>(start - recording.last_end));
    append_varint(stream, static_cast<std::uint32_t>(end - start));
    append_varint(stream, static_cast<std::uint32_t>(size));
    stream.append(token, static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  recording.last_end = end;
  return SQLITE_OK;
}

// The texts the calling thread's next insert is about to hand FTS5.
constexpr std::size_t kMostNamedTexts = 4;
struct NamedTexts {
  std::array<TokenReplay::Text, kMostNamedTexts> texts{};
  std::size_t count = 0;
};
// One list per thread, so no lock is needed. It holds only views and pointers: the texts and their
// tokens must outlive the TokenReplay that named them.
thread_local NamedTexts named;

const RecordedTokens* named_tokens_for(const char* text, int size) {
  const auto bytes = static_cast<std::size_t>(size);
  for (std::size_t i = 0; i < named.count; ++i) {
    const TokenReplay::Text& t = named.texts[i];
    if (!t.tokens || !t.tokens->recorded || t.tokens->text_size != bytes || t.text.size() != bytes) continue;
    // FTS5 may hand over a copy of the bound value: the bytes decide, not the address.
    if (bytes == 0 || std::memcmp(t.text.data(), text, bytes) == 0) return t.tokens;
  }
  return nullptr;
}

// The connection's "unicode61": the builtin one it found before, and a replay of named texts'
// tokens for documents, when created without arguments (with them it would tokenize otherwise).
struct Replaying {
  fts5_tokenizer builtin;
  void* builtin_data;
};
// FTS5 sees this only as an opaque Fts5Tokenizer pointer, which the functions below cast back.
struct ReplayingInstance {
  fts5_tokenizer builtin;
  Fts5Tokenizer* inner;
  bool replays;
};

int replaying_create(void* data, const char** args, int arg_count, Fts5Tokenizer** out) {
  const auto& owner = *static_cast<const Replaying*>(data);
  Fts5Tokenizer* inner = nullptr;
  const int rc = owner.builtin.xCreate(owner.builtin_data, args, arg_count, &inner);
  if (rc != SQLITE_OK) return rc;
  auto* made = new (std::nothrow) ReplayingInstance{owner.builtin, inner, arg_count == 0};
  if (!made) {
    // Without the wrapper nothing else would ever delete `inner`.
    owner.builtin.xDelete(inner);
    return SQLITE_NOMEM;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(made);
  return SQLITE_OK;
}

void replaying_delete(Fts5Tokenizer* tokenizer) {
  auto* instance = reinterpret_cast<ReplayingInstance*>(tokenizer);
  instance->builtin.xDelete(instance->inner);
  delete instance;
}

int replaying_tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                       int (*token)(void*, int, const char*, int, int, int)) {
  auto* instance = reinterpret_cast<ReplayingInstance*>(tokenizer);
  // Recordings are made in document mode, so calls with other flags, such as those for a query,
  // must not be answered from them.
  if (instance->replays && flags == FTS5_TOKENIZE_DOCUMENT)
    if (const RecordedTokens* recorded = named_tokens_for(text, size)) return recorded->replay(context, token);
  return instance->builtin.xTokenize(instance->inner, context, flags, text, size, token);
}

}  // namespace

TokenRecorder::TokenRecorder() {
  const BuiltinTokenizer& builtin = builtin_tokenizer();
  if (!builtin.found) return;
  Fts5Tokenizer* made = nullptr;
  if (builtin.methods.xCreate(builtin.data, nullptr, 0, &made) != SQLITE_OK) return;
  // Set only once creation succeeded: a null `instance_` is how record() and the destructor know
  // there is no tokenizer. The methods live in a function static, so the pointer stays valid.
  methods_ = &builtin.methods;
  instance_ = made;
}

TokenRecorder::~TokenRecorder() {
  if (instance_) methods_->xDelete(instance_);
}

// Rebuilds positions by adding up distances: in "Foo bar" the second token starts at 3 + 1 = 4 and
// ends at 4 + 3 = 7. An empty stream gives no tokens and SQLITE_OK.
int RecordedTokens::replay(void* context, int (*token)(void*, int, const char*, int, int, int)) const {
  const auto* at = reinterpret_cast<const unsigned char*>(stream.data());
  const auto* const end = at + stream.size();
  int last_end = 0;
  while (at < end) {
    const int start = last_end + static_cast<int>(read_varint(at));
    last_end = start + static_cast<int>(read_varint(at));
    const int size = static_cast<int>(read_varint(at));
    const int rc = token(context, 0, reinterpret_cast<const char*>(at), size, start, last_end);
    // As the builtin one: a callback's SQLITE_DONE ends the text without an error.
    if (rc != SQLITE_OK) return rc == SQLITE_DONE ? SQLITE_OK : rc;
    at += size;
  }
  return SQLITE_OK;
}

RecordedTokens TokenRecorder::record(std::string_view text) {
  RecordedTokens out;
  // xTokenize takes the size as an int, so longer texts stay unrecorded.
  if (!instance_ || text.size() > INT_MAX) return out;
  out.stream.reserve(text.size() + text.size() / 2);
  Recording recording{out};
  const int rc = methods_->xTokenize(instance_, &recording, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                     static_cast<int>(text.size()), keep_token);
  // The stream may hold only the first tokens by now, so a fresh, unrecorded result is returned in
  // its place.
  if (rc != SQLITE_OK || recording.refused) return RecordedTokens{};
  out.recorded = true;
  out.text_size = text.size();
  return out;
}

Status replay_recorded_tokens(Database& db) {
  fts5_api* api = fts5_api_of(db.handle());
  if (!api) return db.error();
  auto* replaying = new (std::nothrow) Replaying{};
  if (!replaying) return index_db_error(sqlite3_errstr(SQLITE_NOMEM));
  // The lookup must come before the registration under the same name; afterwards it would find the
  // replacement, which would then call itself.
  int rc = api->xFindTokenizer(api, "unicode61", &replaying->builtin_data, &replaying->builtin);
  if (rc == SQLITE_OK) {
    fts5_tokenizer methods{replaying_create, replaying_delete, replaying_tokenize};
    rc = api->xCreateTokenizer(api, "unicode61", replaying, &methods,
                               [](void* data) { delete static_cast<Replaying*>(data); });
  }
  if (rc != SQLITE_OK) {
    // FTS5 takes ownership only when registration succeeds, and then frees the object through the
    // lambda above.
    delete replaying;
    return index_db_error(sqlite3_errstr(rc));
  }
  return {};
}

TokenReplay::TokenReplay(std::initializer_list<Text> texts) {
  // Starts from an empty list, and the destructor empties it again without restoring earlier
  // names, so keep one TokenReplay alive per thread at a time. Texts beyond the fourth are dropped
  // and tokenized as usual.
  named.count = 0;
  for (const Text& t : texts)
    if (named.count < kMostNamedTexts) named.texts[named.count++] = t;
}

TokenReplay::~TokenReplay() { named.count = 0; }

}  // namespace movane::project_index
