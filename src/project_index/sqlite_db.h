#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements, bound values only.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <map>
#include <memory>

#include "platform/result.h"

namespace movane::project_index {

// "Project index: {}" with SQLite's text.
Error index_db_error(std::string_view sqlite_text);

// Once at process start, before any other SQLite call and before other threads run: turns off
// SQLite's memory statistics, which take a process-wide mutex on every allocation (FTS5
// allocates for every row it indexes). False when SQLite was already initialised; it then keeps
// its statistics and works as before.
bool configure_sqlite_for_process();

class Statement;

class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept
      : db_(other.db_), damaged_(std::move(other.damaged_)), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
  }
  Database& operator=(Database&& other) noexcept;
  ~Database();

  // Read-write, created when missing, extended result codes, no connection mutex.
  static Result<Database> open(const std::string& path);
  Status exec(const char* sql);
  Result<Statement> prepare(const char* sql);
  // A statement prepared once per connection and reused (reset before it is handed out).
  Result<Statement*> cached(const char* sql);
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  Error error() const { return index_db_error(sqlite3_errmsg(db_)); }
  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  // SQLite told some call on this connection that the file is damaged or not a database at
  // all; it stays so.
  bool damaged() const { return damaged_ && *damaged_; }

 private:
  explicit Database(sqlite3* db) : db_(db), damaged_(std::make_unique<bool>(false)) {}
  void close();
  sqlite3* db_ = nullptr;
  // Apart from the connection, so that its statements keep a pointer to it across moves.
  std::unique_ptr<bool> damaged_;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_), damaged_(other.damaged_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int index, std::string_view text);
  // Without SQLite's copy: the text must stay unchanged until the statement is run or reset.
  Statement& bind_view(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // Runs to completion (for writes); resets afterwards so the statement can be reused.
  Status run();
  // Steps once: true with a row, false when done.
  Result<bool> step();
  int column_count() const { return sqlite3_column_count(stmt_); }
  std::int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
  std::string column_text(int index) const;
  // Valid until the statement steps or is reset.
  std::string_view column_view(int index) const;
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool* damaged) : stmt_(stmt), db_(db), damaged_(damaged) {}
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool* damaged_;
};

// BEGIN on construction; rolled back when dropped without commit().
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace movane::project_index
