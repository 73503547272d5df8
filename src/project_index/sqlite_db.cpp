/*
 * Wraps an SQLite connection, its statements and its transactions so that each is released by its
 * destructor and failures come back as Error values. Failures in exec, prepare, run and step also
 * pass through one damage check, which sets a flag that the Database owns and its statements point
 * to. Statements and transactions refer to their Database's connection and must be gone before it
 * closes.
 */
#include "project_index/sqlite_db.h"

namespace movane::project_index {

Error index_db_error(std::string_view sqlite_text) { return Error{"Project index: " + std::string(sqlite_text)}; }

bool configure_sqlite_for_process() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

namespace {
// SQLite found the file damaged or not a database at all (any extended code of either).
void note_damage(int code, bool* damaged) {
  // The low byte of an extended code is the primary one: SQLITE_CORRUPT_INDEX is 779, and 779 &
  // 0xff = 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  if (damaged && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) *damaged = true;
}

Error note_failure(sqlite3* db, int code, bool* damaged) {
  note_damage(code, damaged);
  return index_db_error(sqlite3_errmsg(db));
}
}  // namespace

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Closes the old connection while its damage flag still exists, since the cached statements
    // point to that flag.
    close();
    db_ = other.db_;
    damaged_ = std::move(other.damaged_);
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

// Cached statements are finalized before the connection closes.
void Database::close() {
  cache_.clear();
  // SQLite refuses to close while statements remain, so those obtained from prepare() must already
  // be destroyed.
  sqlite3_close(db_);
  db_ = nullptr;
}

Database::~Database() { close(); }

// Callers with the same SQL text share one Statement: a second call resets it and ends any reading
// still under way. The Database keeps ownership.
Result<Statement*> Database::cached(const char* sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    auto stmt = TRY(prepare(sql));
    found = cache_.emplace(sql, std::make_unique<Statement>(std::move(stmt))).first;
  }
  found->second->reset();
  return found->second.get();
}

Result<Database> Database::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes the handle before the check, so a failed open closes it as well.
  Database owned(db);
  if (rc != SQLITE_OK) return index_db_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  // Waits up to 5000 ms for another connection's lock before reporting busy.
  sqlite3_busy_timeout(db, 5000);
  return owned;
}

Status Database::exec(const char* sql) {
  char* message = nullptr;
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
    note_damage(rc, damaged_.get());
    // The message is copied into the Error before SQLite's buffer is freed.
    Error error = index_db_error(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return error;
  }
  return {};
}

Result<Statement> Database::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr); rc != SQLITE_OK)
    return note_failure(db_, rc, damaged_.get());
  return Statement(stmt, db_, damaged_.get());
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind_view(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Status Statement::run() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  Status result;
  // The error text is read before the reset, while it still belongs to this failure.
  if (rc != SQLITE_DONE) result = note_failure(db_, rc, damaged_);
  reset();
  return result;
}

// Does not reset when done or failed, unlike run(); that is left to the caller.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return note_failure(db_, rc, damaged_);
}

// A NULL column gives an empty string. The size is asked for after the text, so it counts the
// UTF-8 bytes, embedded zeros included.
std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : "";
}

std::string_view Statement::column_view(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : "";
}

Result<Transaction> Transaction::begin(Database& db) {
  TRY(db.exec("BEGIN"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // `db_` is null after a commit or a move, and then nothing is rolled back.
  if (db_) sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
  // If COMMIT fails, `db_` stays set and the destructor rolls back.
  TRY(db_->exec("COMMIT"));
  db_ = nullptr;
  return {};
}

}  // namespace movane::project_index
