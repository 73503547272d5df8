#include "project_index/symbol_rows.h"

#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace movane::project_index {
namespace {

// Symbols go 32 to a statement: one statement per row takes about 40% longer (a large tree has
// 160,000 of them).
constexpr std::size_t kSymbolsPerInsert = 32;

const char* insert_symbols_sql() {
  static const std::string sql = [] {
    std::string text = "INSERT INTO symbols VALUES";
    for (std::size_t i = 0; i < kSymbolsPerInsert; ++i) text += i ? ",(?,?,?,?,?)" : "(?,?,?,?,?)";
    return text;
  }();
  return sql.c_str();
}

void bind_symbol(Statement& stmt, int first, std::string_view path, const Declaration& d) {
  stmt.bind_view(first, path)
      .bind_view(first + 1, d.name)
      .bind_view(first + 2, d.kind)
      .bind(first + 3, static_cast<std::int64_t>(d.start_line))
      .bind(first + 4, static_cast<std::int64_t>(d.end_line));
}

// Rows wait in batches of 32; the files they point into stay until finish().
class SymbolRowWriter {
 public:
  explicit SymbolRowWriter(Database& db) : db_(db) { batch_.reserve(kSymbolsPerInsert); }
  Status add(const FileSymbols& file) {
    for (const Declaration& d : file.declarations) {
      batch_.emplace_back(file.path, &d);
      if (batch_.size() < kSymbolsPerInsert) continue;
      Statement& insert = *TRY(db_.cached(insert_symbols_sql()));
      for (std::size_t i = 0; i < batch_.size(); ++i)
        bind_symbol(insert, static_cast<int>(5 * i + 1), batch_[i].first, *batch_[i].second);
      TRY(insert.run());
      batch_.clear();
    }
    return {};
  }
  Status finish() {
    Statement& insert = *TRY(db_.cached("INSERT INTO symbols VALUES(?1,?2,?3,?4,?5)"));
    for (const auto& [path, d] : batch_) {
      bind_symbol(insert, 1, path, *d);
      TRY(insert.run());
    }
    batch_.clear();
    return {};
  }

 private:
  Database& db_;
  std::vector<std::pair<std::string_view, const Declaration*>> batch_;
};

}  // namespace

Status write_symbol_rows(Database& db, const std::vector<FileSymbols>& files) {
  SymbolRowWriter writer(db);
  for (const FileSymbols& file : files) TRY(writer.add(file));
  return writer.finish();
}

SymbolsAside::SymbolsAside(Database& db, Database scratch, std::string file)
    : db_(db), scratch_(std::move(scratch)), file_(std::move(file)) {}

std::unique_ptr<SymbolsAside> SymbolsAside::start(Database& db) {
  const char* index_file = sqlite3_db_filename(db.handle(), "main");
  if (!index_file || !*index_file) return nullptr;
  const std::string file = std::string(index_file) + "-symbols";
  ::unlink(file.c_str());  // left by a pass that crashed
  auto scratch = Database::open(file);
  if (!scratch.ok()) {
    ::unlink(file.c_str());
    return nullptr;
  }
  std::unique_ptr<SymbolsAside> aside(new SymbolsAside(db, std::move(*scratch), file));
  // The index's own page size, table and indexes, which the copy needs; nothing of the scratch
  // database has to survive a crash.
  std::vector<std::string> schema;
  {
    auto stmt = db.prepare(
        "SELECT 'PRAGMA page_size=' || page_size FROM pragma_page_size UNION ALL "
        "SELECT * FROM (SELECT sql FROM sqlite_master WHERE tbl_name='symbols' AND sql IS NOT NULL ORDER BY "
        "type='index')");
    if (!stmt.ok()) return nullptr;
    for (;;) {
      auto row = stmt->step();
      if (!row.ok()) return nullptr;
      if (!*row) break;
      schema.push_back(stmt->column_text(0));
    }
  }
  if (schema.size() < 2) return nullptr;
  Database& scratch_db = aside->scratch_;
  // A cache of 16 MiB holds the indexes of a large tree's symbols; the table's pages go to the
  // file as they fill, while the pass runs.
  if (!scratch_db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-16384").ok())
    return nullptr;
  for (const std::string& sql : schema)
    if (!scratch_db.exec(sql.c_str()).ok()) return nullptr;
  {
    auto attach = db.prepare("ATTACH ?1 AS movane_symbols");
    if (!attach.ok() || !attach->bind(1, file).run().ok()) return nullptr;
    aside->attached_ = true;
  }
  try {
    aside->thread_ = std::thread([raw = aside.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return aside;
}

SymbolsAside::~SymbolsAside() {
  if (thread_.joinable()) {
    all_added();
    thread_.join();
  }
  if (attached_) (void)db_.exec("DETACH movane_symbols");
  scratch_ = Database();
  ::unlink(file_.c_str());
}

void SymbolsAside::add(FileSymbols file) {
  if (file.declarations.empty()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(file));
  }
  wake_.notify_one();
}

void SymbolsAside::all_added() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
}

void SymbolsAside::run() {
  std::deque<FileSymbols> kept;  // what the writer's waiting rows point into
  SymbolRowWriter writer(scratch_);
  Status status = scratch_.exec("BEGIN");
  for (;;) {
    std::deque<FileSymbols> taken;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) break;
      taken.swap(queue_);
    }
    for (FileSymbols& file : taken) {
      kept.push_back(std::move(file));
      if (status.ok()) status = writer.add(kept.back());
    }
  }
  if (status.ok()) status = writer.finish();
  if (status.ok()) status = scratch_.exec("COMMIT");
  // Closed, so that the pass's connection reads the file without waiting for a lock.
  scratch_ = Database();
  written_ = std::move(status);
}

Status SymbolsAside::copy_into_index() {
  all_added();
  if (thread_.joinable()) thread_.join();
  TRY(written_);
  return db_.exec("INSERT INTO main.symbols SELECT * FROM movane_symbols.symbols");
}

}  // namespace movane::project_index
