#include "project_index/indexing_pass.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/owned_fd.h"
#include "project_index/fingerprint.h"
#include "project_index/file_rules.h"
#include "project_index/ordered_work.h"
#include "project_index/search_tokens.h"
#include "project_index/symbol_rows.h"
#include "project_index/walker.h"
#include "project_index/worker_pool.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

// Prepared files allowed to wait for the writer, per worker: enough to keep every worker busy,
// few enough that memory stays flat on the largest tree.
constexpr std::size_t kPreparedAhead = 8;

// Files at least this large are handed to the pool's threads first, largest first, each
// followed by small files of as many bytes: the parse of one large file can take longer than all
// the small ones together on many threads, and started last it would leave the writer waiting
// at the end; the small files between them keep about half the threads on files the writer gets
// at once. Their preparers always tokenize their search rows for the writer to replay: by the
// time a large file is prepared, the writer has others to write.
constexpr std::uint64_t kLargeFileBytes = 32 * 1024;

struct WalkedFile {
  std::string path;
  Fingerprint fingerprint;
  std::uint64_t size;
};

// Texts that live as long as the pass, in large blocks rather than an allocation each.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > room_) {
      const std::size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    room_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

struct StoredFile {
  std::string_view fingerprint;
  std::string_view hash;
  bool seen = false;  // walked by this pass
};

// The stored rows by path; every view points into `texts`.
struct StoredFiles {
  TextArena texts;
  std::unordered_map<std::string_view, StoredFile> rows;
};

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
    // One stat per file gives both the size check and the fingerprint.
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name, &st, 0) != 0) return stop(std::strerror(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxIndexedFileBytes) {
      ++skipped;
      return {};
    }
    if (files.size() >= kMaxIndexedFiles)
      return stop("Project exceeds the " + std::to_string(kMaxIndexedFiles) +
                  " source-file limit. Exclude generated directories with .movaneignore.");
    files.push_back({entry.relative, Fingerprint(st), static_cast<std::uint64_t>(st.st_size)});
    return {};
  });
  if (own) return std::move(*own);
  if (!walked.ok()) return fail("Cannot scan project index: " + walked.error());
  return files;
}

// One query for every stored fingerprint and hash.
Status load_indexed_files(Database& db, StoredFiles& stored) {
  auto stmt = TRY(db.prepare("SELECT path,fingerprint,hash FROM files"));
  while (TRY(stmt.step())) {
    const std::string_view path = stored.texts.keep(stmt.column_view(0));
    stored.rows[path] = {stored.texts.keep(stmt.column_view(1)), stored.texts.keep(stmt.column_view(2))};
  }
  return {};
}

Status delete_indexed_file(Database& db, std::string_view path) {
  // The search rows one by one by row id, which FTS5 looks up directly: given "rowid IN
  // (SELECT ...)" it scans the whole table, for every file.
  Statement& chunk_ids = *TRY(db.cached("SELECT id FROM chunks WHERE path=?1"));
  chunk_ids.bind(1, path);
  std::vector<std::int64_t> ids;
  while (TRY(chunk_ids.step())) ids.push_back(chunk_ids.column_int(0));
  chunk_ids.reset();
  Statement& delete_search = *TRY(db.cached("DELETE FROM search WHERE rowid=?1"));
  for (std::int64_t id : ids) TRY(delete_search.bind(1, id).run());
  static constexpr const char* kStatements[] = {"DELETE FROM chunks WHERE path=?1", "DELETE FROM symbols WHERE path=?1",
                                                "DELETE FROM files WHERE path=?1"};
  for (const char* sql : kStatements) {
    Statement* stmt = TRY(db.cached(sql));
    TRY(stmt->bind(1, path).run());
  }
  return {};
}

Result<std::uint64_t> count_rows(Database& db, const char* sql) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.step());
  return static_cast<std::uint64_t>(stmt.column_int(0));
}

// A rewritten file's row in the files table and its symbols, which a pass writes after every
// file's search rows, in walk order: the index of the symbols' paths is then made of rows in
// path order, which sorts in about 60% of the time (search rows go in the order files finish).
struct FileRows {
  const WalkedFile* file = nullptr;
  std::string hash;
  std::string language;
  std::string imports;
  std::vector<Declaration> declarations;
};

Status write_files_and_symbols(Database& db, std::vector<FileRows>& all) {
  Statement& insert_file = *TRY(db.cached("INSERT INTO files VALUES(?1,?2,?3,?4,?5)"));
  for (const FileRows& rows : all) {
    if (!rows.file) continue;
    TRY(insert_file.bind_view(1, rows.file->path)
            .bind_view(2, rows.file->fingerprint.text())
            .bind_view(3, rows.hash)
            .bind_view(4, rows.language)
            .bind_view(5, rows.imports)
            .run());
  }
  std::vector<FileSymbols> symbols;
  for (FileRows& rows : all)
    if (rows.file && !rows.declarations.empty()) symbols.push_back({rows.file->path, std::move(rows.declarations)});
  return write_symbol_rows(db, symbols);
}

// Removes the old rows of a file whose text changed and writes its chunks and search rows; its
// files row and symbols are taken out of `prepared` for write_files_and_symbols. The values are
// bound without copies: each statement runs before its values go.
Result<FileRows> write_search_rows(Database& db, const WalkedFile& file, PreparedFile& prepared, bool has_rows) {
  if (has_rows) TRY(delete_indexed_file(db, file.path));
  Statement& chunk_stmt = *TRY(db.cached("INSERT INTO chunks(path,start_line,end_line,text) VALUES(?1,?2,?3,?4)"));
  Statement& search_stmt =
      *TRY(db.cached("INSERT INTO search(rowid,path,symbols,terms,content) VALUES(?1,?2,?3,?4,?5)"));
  const SearchRowTokens* tokens = prepared.tokens.get();
  std::size_t chunk = 0;
  for (const PreparedChunk& c : prepared.chunks) {
    TRY(chunk_stmt.bind_view(1, file.path)
            .bind(2, static_cast<std::int64_t>(c.chunk.start_line))
            .bind(3, static_cast<std::int64_t>(c.chunk.end_line))
            .bind_view(4, c.chunk.text)
            .run());
    const std::int64_t id = db.last_insert_rowid();
    // The texts about to be inserted, with the tokens made of them where they were prepared.
    const SearchRowTokens::Chunk* made = tokens && chunk < tokens->chunks.size() ? &tokens->chunks[chunk] : nullptr;
    ++chunk;
    const TokenReplay replay({{file.path, tokens ? &tokens->path_tokens : nullptr},
                              {c.symbols, made ? &made->symbols : nullptr},
                              {c.terms, made ? &made->terms : nullptr},
                              {c.chunk.text, made ? &made->content : nullptr}});
    TRY(search_stmt.bind(1, id)
            .bind_view(2, file.path)
            .bind_view(3, c.symbols)
            .bind_view(4, c.terms)
            .bind_view(5, c.chunk.text)
            .run());
  }
  return FileRows{&file, std::move(prepared.hash), std::move(prepared.language), std::move(prepared.imports),
                  std::move(prepared.declarations)};
}

// The kernel keeps a file's written pages dirty for a long while: after a first build the
// commit's sync would write hundreds of MB at once. This starts their write-back every 50 ms
// while the build runs (it only starts writes; SQLite's sync at commit still makes them
// durable), and on request syncs what is written so far while the writer goes on, so that the
// commit's syncs wait only for the rest. Closing any descriptor of the file drops all of the
// process's POSIX locks on it, SQLite's included, so the owner stops it only while the
// connection holds none.
class EarlyWriteBack {
 public:
  explicit EarlyWriteBack(Database& db) {
    const char* file = sqlite3_db_filename(db.handle(), "main");
    if (file && *file) fd_.reset(::open(file, O_RDONLY | O_CLOEXEC));
    if (!fd_) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without the thread the commit's sync writes everything, as it did before.
    }
  }
  EarlyWriteBack(const EarlyWriteBack&) = delete;
  ~EarlyWriteBack() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    if (keep_open_) (void)fd_.release();
  }
  // For a connection that still holds locks: the descriptor stays open when this goes.
  void keep_file_open() { keep_open_ = true; }
  void sync_soon() {
    {
      std::lock_guard lock(mutex_);
      sync_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_ || sync_; });
      if (stopping_) return;
      const bool sync = std::exchange(sync_, false);
      lock.unlock();  // the calls may wait for the disk; stopping need not
      // A failed sync here is reported again to SQLite's own sync, on its older descriptor.
      if (sync)
        ::fdatasync(fd_.get());
      else
        ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }
  platform::OwnedFd fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool keep_open_ = false;
  bool sync_ = false;
  std::thread thread_;
};

// A first build into an empty index writes its rows once, into the database file, under a
// rollback journal that holds only the few pages it changes; under WAL every page goes to the
// log and is copied again by the commit's checkpoint. A crash leaves a hot journal, and the next
// open rolls the database back to the empty index, which its first pass builds again.
class FirstBuildJournal {
 public:
  explicit FirstBuildJournal(Database& db) : db_(db) {
    active_ = journal_mode(db, "PRAGMA journal_mode=DELETE") == "delete";
    if (active_) write_back_.emplace(db);
  }
  FirstBuildJournal(const FirstBuildJournal&) = delete;
  // Once the last rows are written: their pages reach the disk while the indexes are made.
  void sync_written_pages_soon() {
    if (write_back_) write_back_->sync_soon();
  }
  // After the transaction has ended: under a rollback journal the connection then holds no lock
  // on the file (under WAL it holds one for as long as it is open), so the write-back's
  // descriptor closes first. Back to WAL before anything else uses the database.
  ~FirstBuildJournal() {
    if (!active_) return;
    // Still in a transaction only when its rollback failed.
    if (write_back_ && sqlite3_txn_state(db_.handle(), nullptr) != SQLITE_TXN_NONE) write_back_->keep_file_open();
    write_back_.reset();
    journal_mode(db_, "PRAGMA journal_mode=WAL");
  }

 private:
  // The mode in force afterwards (unchanged when another connection holds the database).
  static std::string journal_mode(Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return "";
    auto row = stmt->step();
    return row.ok() && *row ? stmt->column_text(0) : "";
  }
  Database& db_;
  bool active_ = false;
  std::optional<EarlyWriteBack> write_back_;
};

// SQLite as built here overwrites whatever a connection deletes. All that a first build deletes
// is the search table's segments its merges have replaced, whose text stays in the index, so it
// deletes them plainly: about a tenth fewer page writes. The connection's setting is restored
// afterwards.
class PlainDeletes {
 public:
  explicit PlainDeletes(Database& db) : db_(db) {
    auto stmt = db.prepare("PRAGMA secure_delete");
    if (!stmt.ok()) return;
    auto row = stmt->step();
    if (!row.ok() || !*row) return;
    // It reads back as 0, 1 or 2 but takes a boolean or "FAST": "=2" would mean on.
    const std::int64_t mode = stmt->column_int(0);
    previous_ = std::string("PRAGMA secure_delete=") + (mode == 2 ? "FAST" : mode ? "ON" : "OFF");
    if (!db.exec("PRAGMA secure_delete=OFF").ok()) previous_.clear();
  }
  PlainDeletes(const PlainDeletes&) = delete;
  ~PlainDeletes() {
    if (!previous_.empty()) (void)db_.exec(previous_.c_str());
  }

 private:
  Database& db_;
  std::string previous_;
};

// A first build leaves the search table's segments to the forced merges of many segments at
// once instead of merging a few at a time after every flush, which writes each term's data fewer
// times. The setting is a row of the table's own configuration: set inside the pass's
// transaction, and the row removed again before it commits (the default then applies again).
Status merge_first_build_lazily(Database& db) {
  return db.exec("INSERT INTO search(search,rank) VALUES('automerge',0)");
}

// A first build fills the chunks and symbols tables from empty, so their indexes are dropped
// inside its transaction and made again from their own statements before it commits: one sort
// per index instead of an insert at a random place of a B-tree for every row. Answers the
// statements that make them again. The symbols' stay when they are written aside: the copy
// fills them in order.
Result<std::vector<std::string>> drop_row_indexes(Database& db, bool symbols_too) {
  std::vector<std::pair<std::string, std::string>> indexes;
  {
    auto stmt =
        TRY(db.prepare("SELECT name,sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                       "AND (tbl_name='chunks' OR (tbl_name='symbols' AND ?1))"));
    stmt.bind(1, static_cast<std::int64_t>(symbols_too));
    while (TRY(stmt.step())) indexes.push_back({stmt.column_text(0), stmt.column_text(1)});
  }
  std::vector<std::string> statements;
  for (auto& [name, sql] : indexes) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    TRY(db.exec(("DROP INDEX \"" + quoted + "\"").c_str()));
    statements.push_back(std::move(sql));
  }
  return statements;
}

Status make_indexes(Database& db, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) TRY(db.exec(sql.c_str()));
  return {};
}

Status restore_default_merges(Database& db) {
  TRY(db.exec("INSERT INTO search(search,rank) VALUES('automerge',4)"));
  return db.exec("DELETE FROM search_config WHERE k='automerge'");
}

// A pool thread keeps its parser and read buffer from pass to pass.
FilePreparer& thread_preparer() {
  thread_local FilePreparer preparer;
  return preparer;
}

// The order in which a pass takes the files of `to_read` (see kLargeFileBytes): the large ones
// largest first, each followed by small ones in walk order of about its size in all, then the
// small ones left.
std::vector<std::size_t> preparing_order(const std::vector<const WalkedFile*>& to_read) {
  std::vector<std::size_t> large, small;
  for (std::size_t item = 0; item < to_read.size(); ++item)
    (to_read[item]->size >= kLargeFileBytes ? large : small).push_back(item);
  std::stable_sort(large.begin(), large.end(),
                   [&](std::size_t a, std::size_t b) { return to_read[a]->size > to_read[b]->size; });
  std::vector<std::size_t> order;
  order.reserve(to_read.size());
  std::size_t next_small = 0;
  for (std::size_t item : large) {
    order.push_back(item);
    for (std::uint64_t bytes = 0; bytes < to_read[item]->size && next_small < small.size(); ++next_small) {
      order.push_back(small[next_small]);
      bytes += to_read[small[next_small]]->size;
    }
  }
  order.insert(order.end(), small.begin() + static_cast<std::ptrdiff_t>(next_small), small.end());
  return order;
}

}  // namespace

Status index_project_files(IndexState& state, bool full, const std::set<fs::path>& changed, unsigned threads) {
  struct stat st {};
  if (::stat(state.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("The indexed project folder is unavailable");
  std::uint64_t skipped = 0, changed_count = 0;
  Database& db = state.connection;
  // The stored rows are read on a second thread while this one walks: the walk never touches
  // the database, and nothing else writes it while the pass holds the index. Without a thread
  // to spare they are read after the walk.
  StoredFiles stored;
  auto loading = std::async(std::launch::async | std::launch::deferred, [&] { return load_indexed_files(db, stored); });
  auto walked = walk_admitted(state.root, skipped);
  Status loaded = loading.get();
  const std::vector<WalkedFile> files = TRY(std::move(walked));
  TRY(loaded);

  const bool first = stored.rows.empty();
  std::optional<FirstBuildJournal> first_build;
  if (first) first_build.emplace(db);
  std::optional<PlainDeletes> plain_deletes;
  if (first) plain_deletes.emplace(db);
  // A first build on many threads has its symbols written aside (see SymbolsAside).
  std::unique_ptr<SymbolsAside> symbols_aside;
  if (first && files.size() >= kParallelPassMinFiles && threads != 1) symbols_aside = SymbolsAside::start(db);
  auto transaction = TRY(Transaction::begin(db));
  std::vector<std::string> row_indexes;
  if (first) {
    TRY(merge_first_build_lazily(db));
    row_indexes = TRY(drop_row_indexes(db, !symbols_aside));
  }
  std::vector<const WalkedFile*> to_read;
  for (const WalkedFile& file : files) {
    const auto known = stored.rows.find(file.path);
    if (known != stored.rows.end()) known->second.seen = true;
    if (!full && known != stored.rows.end() && known->second.fingerprint == file.fingerprint.text() &&
        (changed.empty() || !covered_by(changed, state.root / file.path)))
      continue;
    to_read.push_back(&file);
  }
  const std::vector<std::size_t> order = preparing_order(to_read);

  // Pool threads read and prepare the files in that order; this thread writes each as soon as it
  // is prepared, in the order they finish, so it waits for no file while others are ready (row
  // ids follow that order). Every pass shares the process's pool unless the caller asked for a
  // number of threads; a one-thread pass writes in the order above.
  // A file prepared well ahead of the writer would wait anyway: its preparer tokenizes the search
  // rows too, and the writer replays them. A small one the writer may soon wait for goes to it
  // as soon as it can.
  std::atomic<std::size_t> written{0}, prepared_count{0};
  std::size_t record_ahead = SIZE_MAX;
  auto prepare = [&](std::size_t taken, FilePreparer& preparer) {
    const WalkedFile& file = *to_read[order[taken]];
    const auto known = stored.rows.find(file.path);
    const std::size_t done = written.load(std::memory_order_relaxed);
    const bool record_tokens =
        record_ahead != SIZE_MAX && (file.size >= kLargeFileBytes || (taken >= done && taken - done >= record_ahead));
    auto prepared = prepare_file(state.root, file.path, known == stored.rows.end() ? nullptr : &known->second.hash,
                                 preparer, record_tokens);
    // Symbols go aside as soon as they are parsed: their thread then finishes about when the
    // writer does.
    if (symbols_aside) {
      if (prepared.ok() && prepared->outcome == PreparedFile::Outcome::rewrite)
        symbols_aside->add({file.path, std::move(prepared->declarations)});
      if (prepared_count.fetch_add(1, std::memory_order_relaxed) + 1 == to_read.size()) symbols_aside->all_added();
    }
    return prepared;
  };
  std::optional<WorkerPool> own_pool;
  std::optional<OrderedWork<Result<PreparedFile>>> pool;
  std::optional<FilePreparer> inline_preparer;
  if (to_read.size() >= kParallelPassMinFiles && threads != 1) {
    if (threads > 1) own_pool.emplace(threads);
    WorkerPool& workers = own_pool ? *own_pool : WorkerPool::shared();
    record_ahead = 2 * workers.size();
    pool.emplace(workers, to_read.size(), kPreparedAhead * workers.size(), ResultOrder::finished,
                 [&](std::size_t taken, unsigned) { return prepare(taken, thread_preparer()); });
  } else {
    inline_preparer.emplace();
  }

  std::vector<FileRows> file_rows(to_read.size());  // as `to_read`, in walk order
  auto update_fingerprint = TRY(db.prepare("UPDATE files SET fingerprint=?2 WHERE path=?1"));
  for (std::size_t n = 0; n < to_read.size(); ++n) {
    written.store(n, std::memory_order_relaxed);
    auto [taken, next] = pool ? pool->next_finished() : std::pair(n, prepare(n, *inline_preparer));
    const WalkedFile& file = *to_read[order[taken]];
    PreparedFile prepared = TRY(std::move(next));
    // All rows of a path are written in the pass that writes its files row, so a path the stored
    // map lacks has none to remove.
    const bool has_rows = stored.rows.count(file.path) != 0;
    switch (prepared.outcome) {
      case PreparedFile::Outcome::refused:
        if (has_rows) TRY(delete_indexed_file(db, file.path));
        ++skipped;
        break;
      case PreparedFile::Outcome::same_text:
        TRY(update_fingerprint.bind(1, file.path).bind(2, file.fingerprint.text()).run());
        break;
      case PreparedFile::Outcome::rewrite:
        file_rows[order[taken]] = TRY(write_search_rows(db, file, prepared, has_rows));
        ++changed_count;
        break;
    }
    if (pool) pool->give_back(std::move(prepared));
  }
  pool.reset();
  // The pages written so far reach the disk while the rest is written.
  if (first) first_build->sync_written_pages_soon();
  TRY(write_files_and_symbols(db, file_rows));
  file_rows.clear();
  for (const auto& [path, known] : stored.rows) {
    if (known.seen) continue;
    TRY(delete_indexed_file(db, path));
    ++changed_count;
  }
  if (first) TRY(make_indexes(db, row_indexes));
  // Last, for the thread writing them aside to finish meanwhile.
  if (symbols_aside) TRY(symbols_aside->copy_into_index());
  if (first) TRY(restore_default_merges(db));
  TRY(transaction.commit());

  state.status.files = TRY(count_rows(db, "SELECT count(*) FROM files"));
  state.status.chunks = TRY(count_rows(db, "SELECT count(*) FROM chunks"));
  state.status.symbols = TRY(count_rows(db, "SELECT count(*) FROM symbols"));
  state.status.updatedAt = unix_time_secs();
  state.status.changedFiles = changed_count;
  state.status.skippedFiles = skipped;
  return {};
}

}  // namespace movane::project_index
