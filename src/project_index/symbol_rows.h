#pragma once
// Writing the symbols table, on the pass's own connection or on a scratch database of a thread
// of its own while a first build fills the search table.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "project_index/sqlite_db.h"
#include "project_index/symbols.h"

namespace movane::project_index {

// One file's declarations; `path` outlives the write.
struct FileSymbols {
  std::string_view path;
  std::vector<Declaration> declarations;
};

// Inserts the rows into `db`'s symbols table, 32 to a statement.
Status write_symbol_rows(Database& db, const std::vector<FileSymbols>& files);

// A first build's symbols table and its indexes, filled on a thread of its own in a scratch
// database beside the index while the pass's writer fills the search table, and copied into the
// index at the end as whole rows in index order (SQLite's transfer of one table into an empty one
// of the same shape) instead of rows inserted one by one and indexes sorted afterwards. The
// scratch database is attached to the pass's connection, so this is made before the pass's
// transaction begins and dropped after it has ended.
class SymbolsAside {
 public:
  // Null when the index has no file of its own or the scratch database cannot be made: the pass
  // then writes its symbols itself.
  static std::unique_ptr<SymbolsAside> start(Database& db);
  SymbolsAside(const SymbolsAside&) = delete;
  ~SymbolsAside();

  // From any thread.
  void add(FileSymbols file);
  // The last add() has returned: the thread commits its rows.
  void all_added();
  // Once every file is added, inside the pass's transaction, into an empty symbols table that
  // has the scratch table's indexes.
  Status copy_into_index();

 private:
  SymbolsAside(Database& db, Database scratch, std::string file);
  void run();

  Database& db_;
  Database scratch_;
  std::string file_;
  bool attached_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FileSymbols> queue_;
  bool done_ = false;
  Status written_;
  std::thread thread_;
};

}  // namespace movane::project_index
